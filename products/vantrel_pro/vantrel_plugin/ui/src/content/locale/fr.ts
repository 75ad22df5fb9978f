import type { LocaleTexts } from './en';

export const fr: LocaleTexts = {
  common: {
    presets: 'Presets',
    factory: 'Usine',
    user: 'Utilisateur',
    load: 'Charger',
    update: 'Mettre à jour',
    rename: 'Renommer',
    delete: 'Supprimer',
    save: 'Enregistrer',
    cancel: 'Annuler',
    close: 'Fermer',
    saveCurrent: 'Enregistrer l’actuel…',
    saveTitle: 'Enregistrer les réglages actuels',
    renameTitle: 'Renommer le preset',
    deleteTitle: 'Supprimer le preset',
    presetName: 'Nom du preset',
    presetActions: 'Actions du preset',
    closePresets: 'Fermer les presets',
    previousPreset: 'Preset précédent',
    nextPreset: 'Preset suivant',
    settings: 'Réglages',
    about: 'À propos de {product}',
    openSourceLicenses: 'Licences open source',
    licensesLoadError: 'Impossible de charger les licences.',
    notANumber: 'Saisissez un nombre.',
    back: 'Retour',
    userGuide: 'Guide de l’utilisateur',
    language: 'Langue',
    hoverHelp: 'Aide au survol',
    system: 'Système',
    off: 'Désactivé',
    on: 'Activé',
    loading: 'Chargement…',
    help: 'Aide : {label}',
    openUserGuide: 'En savoir plus dans le guide ↗',
  },
  hints: {
    number: 'Clic : saisir une valeur',
    input: '• Entrée : appliquer\n• Échap : annuler',
    select: '{label}\nChoisir dans la liste',
    option: 'Clic : sélectionner {label}',
    presets: 'Clic : ouvrir / fermer le navigateur de presets',
    presetItem: '• Clic : voir les détails\n• Double-clic : charger',
    load: 'Charger le preset sélectionné',
    update: 'Remplacer par les réglages actuels',
    rename: 'Renommer ce preset',
    delete: 'Ouvrir la confirmation de suppression',
    save: 'Enregistrer les réglages actuels comme nouveau preset',
    settings: 'Clic : ouvrir / fermer les réglages',
  },
  device: {
    cancel: 'Annuler',
    frameRate: 'Fréquence d’images',
    phaseMode: 'Mode de phase',
    oversampling: 'Suréchantillonnage',
    strictCeiling: 'Strict Ceiling',
    linearPhase: 'Phase linéaire',
    minimumPhase: 'Phase minimale',
    off: 'Désactivé',
    custom: 'Personnalisé',
    loading: 'Chargement…',
    technicalDetails: 'Détails techniques',
    resizeWindow: 'Redimensionner la fenêtre du plug-in',
  },
  errors: {
    initialize: 'Impossible d’initialiser le plug-in.',
    internal: 'Une erreur interne s’est produite.',
    settings: 'Impossible de modifier le réglage.',
    load: 'Impossible de charger le preset.',
    save: 'Impossible d’enregistrer le preset.',
    rename: 'Impossible de renommer le preset.',
    delete: 'Impossible de supprimer le preset.',
    refresh: 'Impossible d’actualiser les informations du preset.',
    reset: 'Impossible de réinitialiser les valeurs des indicateurs.',
    guide: 'Impossible d’ouvrir le guide de l’utilisateur.',
  },
  connection: {
    lost: 'Connexion au plug-in perdue',
    lostBody:
      'Les modifications faites ici n’atteignent plus le plug-in. La page se reconnecte d’elle-même dès que le plug-in est de nouveau joignable ; rechargez pour essayer tout de suite.',
    refused: 'Un autre navigateur est déjà connecté à ce plug-in.',
    refusedBody:
      'Fermez l’éditeur dans ce navigateur : cette page se connecte alors d’elle-même ; rechargez pour essayer tout de suite.',
    reload: 'Recharger',
  },
  consent: {
    title: 'Aidez-nous à améliorer la qualité.',
    body: 'Pouvons-nous envoyer à Orlenby des données de diagnostic anonymes et des rapports de plantage / d’erreur interne ?',
    privacy: 'Nous n’envoyons jamais d’audio, de données musicales ni d’informations personnelles.',
    settings: 'Vous pourrez modifier ce réglage plus tard dans le panneau des réglages.',
    allow: 'Autoriser',
    deny: 'Ne pas envoyer',
    settingTitle: 'Données de diagnostic anonymes',
    settingHelp:
      'Envoie à Orlenby des données de diagnostic anonymes et des rapports de plantage / d’erreur interne. L’audio, les données musicales et les informations personnelles ne sont jamais envoyés.',
  },
  support: {
    title: 'Fichier d’assistance',
    generate: 'Générer',
    confirmTitle: 'Générer le fichier d’assistance',
    confirmBody:
      'Vantrel Pro va générer un zip d’assistance et ouvrir son dossier. Joignez-le à votre e-mail d’assistance lorsque vous signalez un problème à Orlenby.',
    includedTitle: 'Inclus',
    includedItems: [
      'Fichiers journaux récents de Vantrel Pro',
      'Rapports récents de plantage et de blocage des DAW, hôtes de plug-ins et scanners pris en charge, s’il y en a (les rapports du système peuvent contenir des chemins de fichiers et des informations sur les processus)',
    ],
    excludedTitle: 'Non inclus',
    excludedItems: ['Données audio, musicales ou de projet'],
    cancel: 'Annuler',
    confirmGenerate: 'Générer',
    generating: 'Génération',
    help: 'Pour signaler un problème, joignez le fichier d’assistance (Vantrel Pro Support.zip) à votre e-mail.\nLe fichier n’est pas envoyé automatiquement. Vous pouvez le vérifier avant l’envoi.',
  },
  controlHelp: {
    hardClip:
      'Écrêtage dur : coupe les crêtes de la forme d’onde au plafond de sortie.\nLa GR rouge montre la réduction réelle due à l’écrêtage dur.',
    softClip:
      'Écrêtage doux : courbe progressivement la forme d’onde pour réduire les crêtes plus en douceur.\nLa GR jaune montre la réduction due à l’écrêtage doux.',
    clean:
      'Clean : sous Clean Below, le signal traverse l’écrêteur sans changement.\nAvec Inflate désactivé, le signal reste identique au bit près à 1x ou avec un suréchantillonnage à phase linéaire.',
    gr: 'GR = Gain Reduction : niveau retiré par l’écrêtage, en dB.\n• Jaune : écrêtage doux\n• Rouge : écrêtage dur\nLe nombre est le maximum depuis le début de la lecture ou la réinitialisation.',
    peak: 'Peak : niveau instantané le plus élevé du signal.\nLe nombre est le maximum depuis le début de la lecture ou la réinitialisation.',
    input: 'IN : niveau du signal venant de l’hôte, avant Input Gain.',
    output:
      'OUT : niveau final après traitement et Output Gain.\nL’écoute de contrôle (Bypass / Delta) n’est pas incluse.',
    momentary: 'Momentary : sonie des 0,4 dernières secondes.',
    shortTerm: 'Short-term : sonie des 3 dernières secondes.',
    integrated:
      'Integrated : sonie de la lecture en cours, passages calmes exclus par le gate.\nSe réinitialise au début de la lecture.',
    inputGain: 'Niveau avant l’écrêtage. L’augmenter pousse davantage l’écrêteur.',
    outputGain: 'Niveau de sortie final, après écrêtage et mélange.',
    ceiling:
      'Plafond de sortie de l’écrêteur. Des valeurs plus basses réduisent davantage les crêtes. Un traitement ultérieur peut dépasser ce plafond.',
    cleanBelow:
      'L’écrêtage commence au-dessus de ce niveau ; les niveaux inférieurs traversent l’écrêteur sans changement. Un réglage plus bas élargit la zone d’écrêtage doux.',
    clipBoundsLink:
      'Link : déplace Ceiling et Clean Below ensemble en gardant leur écart.\nMaintenez Alt / Option pendant le glissement pour basculer temporairement.\nLes deux poignées s’arrêtent quand l’une atteint une limite. Déliez-les pour les régler séparément. Link reste actif avec Soft Clip désactivé.',
    clipBoundsGap:
      'Gap : différence entre Ceiling et Clean Below, en dB.\nLa largeur de la zone d’écrêtage doux.\nSaisir une valeur déplace Clean Below et conserve Ceiling.',
    inflate:
      'Relève le signal après l’écrêtage sans changer ses crêtes.\nAugmente la densité et le niveau RMS en ajoutant des harmoniques.',
    dryWet: 'Mélange de l’audio original et traité.\n• 0% : original\n• 100% : traité',
    curveShape:
      'Forme de la courbe d’écrêtage doux. 0 est la valeur par défaut.\n• TIGHT : courbe seulement près des crêtes, plus proche de l’écrêtage dur\n• ROUND : commence à courber plus tôt et réduit davantage le niveau',
    softClipEnable:
      'Active ou désactive l’écrêtage doux.\nDésactivé : écrêtage dur au plafond de sortie. Clean Below et Curve Shape sont sans effet.',
  },
  operationHints: {
    autoEnable: 'Modifier la quantité active automatiquement Inflate.',
    knob: '• Glisser haut/bas ou molette : régler\n• Maj / Ctrl / Cmd + glisser ou molette : réglage fin\n• Double-clic ou Alt / Option + clic : valeur par défaut',
    gainAutoAdjust: '• Clic droit ou bouton … : aligner sur le niveau mesuré',
    slider:
      '• Clic sur la piste : définir la valeur\n• Glisser ou molette : régler\n• Maj / Ctrl / Cmd + glisser ou molette : réglage fin\n• Double-clic ou Alt / Option + clic : valeur par défaut',
    handle:
      '• Glisser haut/bas ou molette : régler\n• Clic sur la valeur : saisir\n• Maj / Ctrl / Cmd + glisser ou molette : réglage fin\n• Double-clic hors de la valeur ou Alt / Option + clic : valeur par défaut\n• Alt / Option + glisser ou molette : basculer temporairement le lien',
    toggle: '{label}\nClic : activé / désactivé',
  },
  gainMatch: {
    inputPeakHeading: 'Régler la crête d’entrée à',
    outputPeakHeading: 'Régler la crête de sortie à',
    outputLoudnessHeading: 'Régler la sonie de sortie à',
    matchInput: 'Aligner sur l’entrée',
    referenceSuffix: ' (référence)',
    menuButton: 'Aligner sur le niveau mesuré',
  },
  loudnessReference: {
    heading: 'Référence de sonie',
    custom: 'Personnalisée…',
    hidden: 'Masquée',
    apply: 'Appliquer',
    range: (min: string, max: string) => `Saisissez un nombre entre ${min} et ${max}.`,
  },
  meterScales: {
    dbfs: 'Crête / RMS (dBFS)',
    lufs: 'Sonie (LUFS)',
  },
  singles: {
    loudnessMatchHelp:
      'Aligne le niveau du bypass sur la sonie du signal traité, pour une comparaison A/B sans biais de niveau.\nLa valeur est le gain de compensation appliqué en bypass.',
    bypassHelp:
      'Écouter le signal original pour comparer.\nAvec Loudness Match activé, l’original est joué à la même sonie que le signal traité.',
    deltaHelp: 'N’écouter que ce que l’écrêtage modifie. Inflate et Strict Ceiling sont exclus.',
    dockExpand: 'Déplier Soft Clip',
    dockCollapse: 'Replier Soft Clip',
    presetValuePreview: 'Aperçu des valeurs du preset. Chargez le preset pour l’appliquer.',
    presetFileSetAside: (path: string): string =>
      `Le fichier de presets était illisible et a été mis de côté sous ${path} ; vos presets s’y trouvent, les nouveaux sont enregistrés dans un nouveau fichier.`,
    deleteConfirmation: (name: string): string =>
      `Supprimer « ${name} » ? Cette action est irréversible. Le son actuel reste inchangé.`,
    recommendation: (peak: number, from: number, to: number): [string, string] => [
      `Crête d’entrée ${peak} dBFS`,
      `GR cible ${from} à ${to} dB`,
    ],
    hoverHelpHelp:
      'Affiche la description et le mode d’emploi de chaque commande au survol. Enregistré sur cet ordinateur ; le son n’est pas affecté.',
    frameRateHelp:
      'Choisissez une cible pour l’animation de la forme d’onde et des indicateurs. 30 fps consomme moins de CPU ; 60 fps est plus fluide. La fréquence réelle suit le rafraîchissement de votre écran. Enregistré sur cet ordinateur ; le son n’est pas affecté.',
    oversamplingHelp:
      'Définit le facteur de suréchantillonnage pour réduire le repliement dû à l’écrêtage (à 44,1 / 48 kHz avec ADAA activé).\n• 16x : standard pour l’usage général et le mastering. Le repliement est déjà bien sous le seuil audible ; 32x et 64x ajoutent de la charge CPU pour une différence à peine audible.\n• 4x : pour réduire la charge CPU sur de nombreuses pistes. Gardez 16x pour le mastering ou un fort écrêtage des aigus.\n• 1x : pour une latence de suréchantillonnage nulle en enregistrement ou en live, ou pour une charge CPU minimale.',
    adaaHelp:
      'Modifie le calcul de l’écrêtage pour réduire le repliement. Il est recommandé de laisser ADAA activé.\n\nException : à 1x, il modifie légèrement la texture de la distorsion. Désactivez-le si vous préférez le caractère d’origine plus tranchant de l’écrêteur, même avec plus de repliement.',
    strictCeilingHelp:
      'Détermine le traitement des crêtes qui dépassent légèrement Ceiling après l’écrêtage.\n• Limiter : standard pour garder à lui seul les crêtes strictement sous Ceiling. Les contient en douceur sans distorsion ni repliement, avec 0,5 ms de latence.\n• Hard Clip : pour garder des attaques franches sans latence supplémentaire. Un écrêtage fort augmente le repliement et sonne plus dur.\n• Off : recommandé quand un limiteur suit Vantrel Pro, ou sur les pistes qui n’ont pas besoin d’un plafond strict.',
    phaseModeHelp:
      'Utilisez la phase linéaire pour le travail courant. Elle préserve la phase et laisse l’audio non écrêté inchangé.\nLa phase minimale n’ajoute qu’une latence minime, avec une légère rotation de phase dans les aigus. Utilisez-la quand la latence doit rester la plus faible possible, par exemple en enregistrement ou en live.',
    resetPeakHint: 'Cliquer pour réinitialiser les maxima Peak et RMS',
    resetMaximumHint: 'Cliquer pour réinitialiser le maximum',
    resetIntegratedHint: 'Cliquer pour réinitialiser Integrated en entrée et en sortie',
    noGatedAudio: 'Aucun audio n’a franchi le gate',
    meterDisplayButton: 'Affichage des indicateurs d’entrée et de sortie',
    latencyNotice:
      'La latence a changé. Si la compensation de latence n’est pas mise à jour, arrêtez puis relancez la lecture.',
  },
  access: {
    presetSaved: (n: string): string => `Preset « ${n} » enregistré.`,
    presetRenamed: (n: string): string => `Preset renommé en « ${n} ».`,
    presetUpdated: (n: string): string => `Preset « ${n} » mis à jour avec les réglages actuels.`,
    presetLoaded: (n: string): string => `Preset « ${n} » chargé.`,
    presetDeleted: (n: string): string => `Preset « ${n} » supprimé.`,
    /** A setting and the choice made in it, as one subject. */
    setting: (row: string, choice: string): string => `${row} : ${choice}`,
    actionDone: (s: string): string => `${s} : fait.`,
    settingApplied: (s: string): string => `${s} : appliqué.`,
    linkBack: 'Connexion au plug-in rétablie.',
    changed: 'modifié',
    active: 'actif',
    presetDetails: 'Détails du preset',
    clipper: 'Écrêteur',
    input: 'Entrée',
    output: 'Sortie',
    left: 'gauche',
    right: 'droite',
    overZero: 'au-dessus de 0 dBFS',
    noSignal: 'aucun signal',
    resetPeak: 'Réinitialiser les maxima Peak et RMS',
    resetGr: 'Réinitialiser le maximum de GR',
    resetIntegrated: 'Réinitialiser Integrated en entrée et en sortie',
    peakReadout: (side: string, l: string, r: string): string => `${side}, crête maximale : gauche ${l}, droite ${r}`,
    grMax: (v: string): string => `GR maximale : ${v} dB`,
    matchGain: (v: string): string => `Gain de Loudness Match : ${v}`,
    integratedReadout: (side: string, v: string): string => `${side}, sonie intégrée : ${v}`,
    referenceField: 'Référence de sonie en LUFS',
  },
};
