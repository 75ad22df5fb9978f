import type { LocaleTexts } from './en';

export const de: LocaleTexts = {
  common: {
    presets: 'Presets',
    factory: 'Werk',
    user: 'Benutzer',
    load: 'Laden',
    update: 'Aktualisieren',
    rename: 'Umbenennen',
    delete: 'Löschen',
    save: 'Speichern',
    cancel: 'Abbrechen',
    close: 'Schließen',
    saveCurrent: 'Aktuelle speichern…',
    saveTitle: 'Aktuelle Einstellungen speichern',
    renameTitle: 'Preset umbenennen',
    deleteTitle: 'Preset löschen',
    presetName: 'Preset-Name',
    presetActions: 'Preset-Aktionen',
    closePresets: 'Presets schließen',
    previousPreset: 'Vorheriges Preset',
    nextPreset: 'Nächstes Preset',
    settings: 'Einstellungen',
    about: 'Über {product}',
    openSourceLicenses: 'Open-Source-Lizenzen',
    licensesLoadError: 'Die Lizenzen konnten nicht geladen werden.',
    notANumber: 'Geben Sie eine Zahl ein.',
    back: 'Zurück',
    userGuide: 'Benutzerhandbuch',
    language: 'Sprache',
    hoverHelp: 'Hover-Hilfe',
    system: 'System',
    off: 'Aus',
    on: 'Ein',
    loading: 'Wird geladen…',
    help: 'Hilfe: {label}',
    openUserGuide: 'Mehr im Benutzerhandbuch ↗',
  },
  hints: {
    number: 'Klicken: Wert eingeben',
    input: '• Enter: übernehmen\n• Escape: abbrechen',
    select: '{label}\nAus der Liste wählen',
    option: 'Klicken: {label} wählen',
    presets: 'Klicken: Preset-Browser öffnen / schließen',
    presetItem: '• Klicken: Details anzeigen\n• Doppelklicken: laden',
    load: 'Ausgewähltes Preset laden',
    update: 'Mit den aktuellen Einstellungen überschreiben',
    rename: 'Dieses Preset umbenennen',
    delete: 'Löschbestätigung öffnen',
    save: 'Aktuelle Einstellungen als neues Preset speichern',
    settings: 'Klicken: Einstellungen öffnen / schließen',
  },
  device: {
    cancel: 'Abbrechen',
    frameRate: 'Bildrate',
    phaseMode: 'Phasenmodus',
    oversampling: 'Oversampling',
    strictCeiling: 'Strict Ceiling',
    linearPhase: 'Linearphasig',
    minimumPhase: 'Minimalphasig',
    off: 'Aus',
    custom: 'Benutzerdefiniert',
    loading: 'Wird geladen…',
    technicalDetails: 'Technische Details',
    resizeWindow: 'Größe des Plug-in-Fensters ändern',
  },
  errors: {
    initialize: 'Das Plug-in konnte nicht initialisiert werden.',
    internal: 'Ein interner Fehler ist aufgetreten.',
    settings: 'Die Einstellung konnte nicht geändert werden.',
    load: 'Das Preset konnte nicht geladen werden.',
    save: 'Das Preset konnte nicht gespeichert werden.',
    rename: 'Das Preset konnte nicht umbenannt werden.',
    delete: 'Das Preset konnte nicht gelöscht werden.',
    refresh: 'Die Preset-Informationen konnten nicht aktualisiert werden.',
    reset: 'Die Messwerte konnten nicht zurückgesetzt werden.',
    guide: 'Das Benutzerhandbuch konnte nicht geöffnet werden.',
  },
  connection: {
    lost: 'Verbindung zum Plug-in unterbrochen',
    lostBody:
      'Änderungen hier erreichen das Plugin nicht mehr. Die Seite verbindet sich von selbst neu, sobald das Plugin wieder erreichbar ist; Neu laden versucht es sofort.',
    refused: 'Ein anderer Browser ist bereits mit diesem Plug-in verbunden.',
    refusedBody:
      'Schließen Sie den Editor in jenem Browser: Diese Seite verbindet sich dann von selbst; Neu laden versucht es sofort.',
    reload: 'Neu laden',
  },
  consent: {
    title: 'Helfen Sie uns, die Qualität zu verbessern.',
    body: 'Dürfen wir anonyme Diagnosedaten sowie Absturz- und interne Fehlerberichte an Orlenby senden?',
    privacy: 'Wir senden niemals Audio, Musikdaten oder persönliche Informationen.',
    settings: 'Sie können diese Einstellung später im Einstellungsfenster ändern.',
    allow: 'Erlauben',
    deny: 'Nicht senden',
    settingTitle: 'Anonyme Diagnosedaten',
    settingHelp:
      'Sendet anonyme Diagnosedaten sowie Absturz- und interne Fehlerberichte an Orlenby. Audio, Musikdaten und persönliche Informationen werden nie gesendet.',
  },
  support: {
    title: 'Support-Datei',
    generate: 'Erstellen',
    confirmTitle: 'Support-Datei erstellen',
    confirmBody:
      'Vantrel Pro erstellt eine Support-ZIP-Datei und öffnet ihren Ordner. Bitte hängen Sie sie an Ihre Support-E-Mail an, wenn Sie Orlenby ein Problem melden.',
    includedTitle: 'Enthalten',
    includedItems: [
      'Aktuelle Vantrel Pro-Logdateien',
      'Aktuelle Absturz- und Hängeberichte unterstützter DAWs, Plug-in-Hosts und Scanner, falls vorhanden (Berichte des Betriebssystems können Dateipfade und Prozessinformationen enthalten)',
    ],
    excludedTitle: 'Nicht enthalten',
    excludedItems: ['Audio-, Musik- oder Projektdaten'],
    cancel: 'Abbrechen',
    confirmGenerate: 'Erstellen',
    generating: 'Wird erstellt',
    help: 'Wenn Sie ein Problem melden, hängen Sie bitte die Support-Datei (Vantrel Pro Support.zip) an Ihre E-Mail an.\nDie Datei wird nicht automatisch hochgeladen. Sie können sie vor dem Senden prüfen.',
  },
  controlHelp: {
    hardClip:
      'Hard Clipping: schneidet Wellenformspitzen an der Ausgangsobergrenze ab.\nRote GR zeigt die tatsächliche Reduktion durch Hard Clipping.',
    softClip:
      'Soft Clipping: biegt die Wellenform allmählich, um Spitzen weicher zu reduzieren.\nGelbe GR zeigt die Reduktion durch Soft Clipping.',
    clean:
      'Clean: unterhalb von Clean Below durchläuft das Signal den Clipper unverändert.\nMit ausgeschaltetem Inflate bleibt das Signal bei 1x oder mit linearphasigem Oversampling bitgenau.',
    gr: 'GR = Gain Reduction: durch Clipping entfernter Pegel in dB.\n• Gelb: Soft Clipping\n• Rot: Hard Clipping\nDie Zahl ist das Maximum seit Wiedergabestart oder Zurücksetzen.',
    peak: 'Peak: höchster momentaner Signalpegel.\nDie Zahl ist das Maximum seit Wiedergabestart oder Zurücksetzen.',
    input: 'IN: Pegel des Signals vom Host, vor Input Gain.',
    output: 'OUT: Endpegel nach Bearbeitung und Output Gain.\nDas Abhören (Bypass / Delta) ist nicht enthalten.',
    momentary: 'Momentary: Lautheit der letzten 0,4 Sekunden.',
    shortTerm: 'Short-term: Lautheit der letzten 3 Sekunden.',
    integrated:
      'Integrated: Lautheit der aktuellen Wiedergabe, leise Passagen ausgeblendet.\nWird beim Start der Wiedergabe zurückgesetzt.',
    inputGain: 'Pegel vor dem Clipping. Höhere Werte treiben den Clipper stärker an.',
    outputGain: 'Endgültiger Ausgangspegel nach Clipping und Mischung.',
    ceiling:
      'Ausgangsobergrenze des Clippers. Niedrigere Werte reduzieren Spitzen stärker. Spätere Bearbeitung kann den Ausgang darüber anheben.',
    cleanBelow:
      'Oberhalb dieses Pegels beginnt das Clipping; niedrigere Pegel durchlaufen den Clipper unverändert. Niedrigere Werte erweitern den Soft-Clipping-Bereich.',
    clipBoundsLink:
      'Link: bewegt Ceiling und Clean Below gemeinsam und hält ihren Abstand.\nAlt / Option beim Ziehen gedrückt halten, um vorübergehend umzuschalten.\nBeide Griffe stoppen, wenn einer eine Bereichsgrenze erreicht. Zum einzelnen Einstellen die Verknüpfung lösen. Link bleibt auch bei ausgeschaltetem Soft Clip aktiv.',
    clipBoundsGap:
      'Gap: Unterschied zwischen Ceiling und Clean Below in dB.\nDie Breite des Soft-Clipping-Bereichs.\nEin eingegebener Wert verschiebt Clean Below und behält Ceiling bei.',
    inflate:
      'Hebt das Signal nach dem Clipping an, ohne seine Spitzen zu verändern.\nErhöht Dichte und RMS-Pegel und fügt Obertöne hinzu.',
    dryWet: 'Mischung aus Original und bearbeitetem Audio.\n• 0%: Original\n• 100%: bearbeitet',
    curveShape:
      'Form der Soft-Clipping-Kurve. 0 ist die Voreinstellung.\n• TIGHT: biegt nur nahe den Spitzen, näher am Hard Clipping\n• ROUND: beginnt früher zu biegen und reduziert mehr Pegel',
    softClipEnable:
      'Schaltet Soft Clipping ein oder aus.\nAus: Hard Clipping an der Ausgangsobergrenze. Clean Below und Curve Shape haben keine Wirkung.',
  },
  operationHints: {
    autoEnable: 'Eine Änderung des Anteils schaltet Inflate automatisch ein.',
    knob: '• Nach oben/unten ziehen oder scrollen: einstellen\n• Shift / Strg / Cmd + Ziehen oder Scrollen: fein einstellen\n• Doppelklick oder Alt / Option + Klick: auf Standard zurücksetzen',
    gainAutoAdjust: '• Rechtsklick oder …-Taste: an gemessenen Pegel anpassen',
    slider:
      '• Auf die Spur klicken: Wert setzen\n• Ziehen oder scrollen: einstellen\n• Shift / Strg / Cmd + Ziehen oder Scrollen: fein einstellen\n• Doppelklick oder Alt / Option + Klick: auf Standard zurücksetzen',
    handle:
      '• Nach oben/unten ziehen oder scrollen: einstellen\n• Auf den Wert klicken: eingeben\n• Shift / Strg / Cmd + Ziehen oder Scrollen: fein einstellen\n• Doppelklick außerhalb des Werts oder Alt / Option + Klick: auf Standard zurücksetzen\n• Alt / Option + Ziehen oder Scrollen: Link vorübergehend umschalten',
    toggle: '{label}\nKlicken: Ein / Aus',
  },
  gainMatch: {
    inputPeakHeading: 'Eingangsspitze setzen auf',
    outputPeakHeading: 'Ausgangsspitze setzen auf',
    outputLoudnessHeading: 'Ausgangslautheit setzen auf',
    matchInput: 'An Eingang anpassen',
    referenceSuffix: ' (Referenz)',
    menuButton: 'An gemessenen Pegel anpassen',
  },
  loudnessReference: {
    heading: 'Lautheitsreferenz',
    custom: 'Benutzerdefiniert…',
    hidden: 'Ausgeblendet',
    apply: 'Anwenden',
    range: (min: string, max: string) => `Geben Sie eine Zahl von ${min} bis ${max} ein.`,
  },
  meterScales: {
    dbfs: 'Peak / RMS (dBFS)',
    lufs: 'Lautheit (LUFS)',
  },
  singles: {
    loudnessMatchHelp:
      'Passt den Bypass-Pegel an die Lautheit des bearbeiteten Signals an, damit der A/B-Vergleich frei von Pegelunterschieden ist.\nDer Wert ist die im Bypass angewandte Ausgleichsverstärkung.',
    bypassHelp:
      'Das Originalsignal zum Vergleich hören.\nMit eingeschaltetem Loudness Match spielt das Original mit derselben Lautheit wie das bearbeitete Signal.',
    deltaHelp: 'Nur hören, was das Clipping verändert. Inflate und Strict Ceiling sind ausgenommen.',
    dockExpand: 'Soft Clip ausklappen',
    dockCollapse: 'Soft Clip einklappen',
    presetValuePreview: 'Vorschau der Preset-Werte. Laden Sie das Preset, um sie anzuwenden.',
    presetFileSetAside: (path: string): string =>
      `Die Preset-Datei war nicht lesbar und wurde als ${path} beiseitegelegt; Ihre Presets sind darin, neue werden in einer neuen Datei gespeichert.`,
    deleteConfirmation: (name: string): string =>
      `„${name}“ löschen? Dies kann nicht rückgängig gemacht werden. Der aktuelle Klang bleibt erhalten.`,
    recommendation: (peak: number, from: number, to: number): [string, string] => [
      `Eingangsspitze ${peak} dBFS`,
      `Ziel-GR ${from} bis ${to} dB`,
    ],
    hoverHelpHelp:
      'Zeigt Beschreibungen und die Bedienung jedes Bedienelements, wenn Sie mit der Maus darüberfahren. Wird auf diesem Computer gespeichert; der Klang bleibt unverändert.',
    frameRateHelp:
      'Wählen Sie ein Ziel für die Animation von Wellenform und Anzeigen. 30 fps benötigt weniger CPU; 60 fps ist flüssiger. Die tatsächliche Rate folgt der Bildwiederholrate Ihres Displays. Wird auf diesem Computer gespeichert; der Klang bleibt unverändert.',
    oversamplingHelp:
      'Legt den Oversampling-Faktor fest, um Aliasing durch Clipping zu verringern (bei 44,1 / 48 kHz mit ADAA ein).\n• 16x: Standard für allgemeine Arbeit und Mastering. Aliasing liegt bereits weit unter der Hörschwelle; 32x und 64x erhöhen die CPU-Last bei kaum hörbarem Unterschied.\n• 4x: Um die CPU-Last auf vielen Spuren zu senken. Für Mastering oder starkes Clipping in den Höhen 16x beibehalten.\n• 1x: Für Oversampling ohne Latenz bei Aufnahme oder Live-Einsatz oder für minimale CPU-Last.',
    adaaHelp:
      'Ändert die Berechnung des Clippings, um Aliasing zu verringern. Es wird empfohlen, ADAA eingeschaltet zu lassen.\n\nAusnahme: Bei 1x verändert es die Verzerrungstextur leicht. Schalten Sie es aus, wenn Sie den schärferen ursprünglichen Clipper-Charakter trotz mehr Aliasing bevorzugen.',
    strictCeilingHelp:
      'Legt fest, wie Spitzen behandelt werden, die Ceiling nach dem Clipping leicht überschreiten.\n• Limiter: Standard, wenn Spitzen allein zuverlässig unter Ceiling bleiben sollen. Hält sie weich ohne zusätzliche Verzerrung oder Aliasing, mit 0,5 ms Latenz.\n• Hard Clip: Wenn scharfe Transienten ohne zusätzliche Latenz erhalten bleiben sollen. Starkes Clipping erhöht Aliasing und klingt härter.\n• Off: Empfohlen, wenn ein Limiter auf Vantrel Pro folgt, oder für Spuren, die keine strikte Obergrenze brauchen.',
    phaseModeHelp:
      'Verwenden Sie für allgemeine Arbeit Linearphasig. Die Phase bleibt erhalten und nicht geclipptes Audio unverändert.\nMinimalphasig fügt nur minimale Latenz hinzu, mit etwas Phasendrehung in den Höhen. Verwenden Sie es, wenn die Latenz so gering wie möglich sein muss, etwa bei Aufnahme oder Live-Einsatz.',
    resetPeakHint: 'Klicken, um Peak- und RMS-Maxima zurückzusetzen',
    resetMaximumHint: 'Klicken, um das Maximum zurückzusetzen',
    resetIntegratedHint: 'Klicken, um Integrated für Eingang und Ausgang zurückzusetzen',
    noGatedAudio: 'Noch kein Audio hat das Gate passiert',
    meterDisplayButton: 'Anzeige für Eingang und Ausgang',
    latencyNotice:
      'Die Latenz hat sich geändert. Wenn der Latenzausgleich nicht aktualisiert wird, stoppen Sie die Wiedergabe und starten Sie sie neu.',
  },
  access: {
    presetSaved: (n: string): string => `Preset „${n}“ gespeichert.`,
    presetRenamed: (n: string): string => `Preset in „${n}“ umbenannt.`,
    presetUpdated: (n: string): string => `Preset „${n}“ mit den aktuellen Einstellungen aktualisiert.`,
    presetLoaded: (n: string): string => `Preset „${n}“ geladen.`,
    presetDeleted: (n: string): string => `Preset „${n}“ gelöscht.`,
    /** A setting and the choice made in it, as one subject. */
    setting: (row: string, choice: string): string => `${row}: ${choice}`,
    actionDone: (s: string): string => `${s}: erledigt.`,
    settingApplied: (s: string): string => `${s}: übernommen.`,
    linkBack: 'Verbindung zum Plugin wiederhergestellt.',
    changed: 'geändert',
    active: 'aktiv',
    presetDetails: 'Preset-Details',
    clipper: 'Clipper',
    input: 'Eingang',
    output: 'Ausgang',
    left: 'links',
    right: 'rechts',
    overZero: 'über 0 dBFS',
    noSignal: 'kein Signal',
    resetPeak: 'Peak- und RMS-Maxima zurücksetzen',
    resetGr: 'GR-Maximum zurücksetzen',
    resetIntegrated: 'Integrated für Eingang und Ausgang zurücksetzen',
    peakReadout: (side: string, l: string, r: string): string => `${side}, Peak-Maximum: links ${l}, rechts ${r}`,
    grMax: (v: string): string => `GR-Maximum: ${v} dB`,
    matchGain: (v: string): string => `Loudness-Match-Verstärkung: ${v}`,
    integratedReadout: (side: string, v: string): string => `${side}, Integrated-Lautheit: ${v}`,
    referenceField: 'Lautheitsreferenz in LUFS',
  },
};
