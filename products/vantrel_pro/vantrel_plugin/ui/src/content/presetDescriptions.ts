// Descriptions of the factory presets, by preset id and locale, with the
// recommended input peak and target gain reduction where there is one.
import type { Locale } from './locale/choose';

export interface Recommendation {
  inputPeakDbfs: number;
  targetGrDb: [number, number];
}

export interface PresetDescription {
  paragraphs: Record<Locale, string[]>;
  recommendation?: Recommendation;
}

export const PRESET_DESCRIPTIONS: Record<string, PresetDescription> = {
  'initial-state': {
    paragraphs: {
      en: ['The default preset for Vantrel Pro.'],
      ja: ['Vantrel Pro の既定のプリセットです。'],
      de: ['Das Standard-Preset von Vantrel Pro.'],
      fr: ['Le preset par défaut de Vantrel Pro.'],
      es: ['El preset predeterminado de Vantrel Pro.'],
      'zh-Hans': ['Vantrel Pro 的默认预设。'],
    },
  },
  'mastering-gentle': {
    recommendation: { inputPeakDbfs: -0.1, targetGrDb: [-1, -2] },
    paragraphs: {
      en: [
        'A preset for master and mix buses that gently controls peaks while maintaining transparency.',
        'A smooth soft knee rounds transients and reduces the load on the following limiter. Use it before a limiter.',
      ],
      ja: [
        '透明感を保ちながらピークを穏やかに抑える、マスターバスとミックスバス向けのプリセットです。',
        '滑らかなソフトニーがトランジェントを丸め、後段のリミッターの負担を減らします。リミッターの前に使ってください。',
      ],
      de: [
        'Ein Preset für Master- und Mixbusse, das Spitzen sanft kontrolliert und dabei transparent bleibt.',
        'Ein weiches Soft Knee rundet Transienten ab und entlastet den nachfolgenden Limiter. Vor einem Limiter einsetzen.',
      ],
      fr: [
        'Un preset pour bus master et de mixage qui contrôle doucement les crêtes tout en restant transparent.',
        'Un soft knee progressif arrondit les transitoires et soulage le limiteur suivant. À utiliser avant un limiteur.',
      ],
      es: [
        'Un preset para buses de máster y mezcla que controla suavemente los picos manteniendo la transparencia.',
        'Una rodilla suave redondea los transitorios y reduce la carga del limitador siguiente. Úsalo antes de un limitador.',
      ],
      'zh-Hans': [
        '适用于母带和混音总线的预设，在保持通透的同时温和地控制峰值。',
        '平滑的软拐点使瞬态更圆润，减轻后级限幅器的负担。请在限幅器之前使用。',
      ],
    },
  },
  'mastering-aggressive': {
    recommendation: { inputPeakDbfs: -0.1, targetGrDb: [-2, -3] },
    paragraphs: {
      en: [
        'A preset for master and mix buses that cuts peaks more assertively to create room for greater loudness.',
        'Deeper peak control than Gentle is combined with a small amount of Inflate to add density. Use it before a limiter.',
      ],
      ja: [
        'ピークをより積極的に削り、さらなる音圧のための余裕を作る、マスターバスとミックスバス向けのプリセットです。',
        'Gentle より深いピークコントロールに少量の Inflate を組み合わせ、密度を加えます。リミッターの前に使ってください。',
      ],
      de: [
        'Ein Preset für Master- und Mixbusse, das Spitzen entschiedener kappt, um Raum für mehr Lautheit zu schaffen.',
        'Tiefere Spitzenkontrolle als bei Gentle, kombiniert mit etwas Inflate für mehr Dichte. Vor einem Limiter einsetzen.',
      ],
      fr: [
        'Un preset pour bus master et de mixage qui coupe les crêtes plus franchement pour laisser de la place à une sonie plus élevée.',
        'Un contrôle des crêtes plus profond que Gentle, associé à un peu d’Inflate pour ajouter de la densité. À utiliser avant un limiteur.',
      ],
      es: [
        'Un preset para buses de máster y mezcla que recorta los picos con más decisión para dejar espacio a una mayor sonoridad.',
        'Un control de picos más profundo que Gentle, combinado con algo de Inflate para añadir densidad. Úsalo antes de un limitador.',
      ],
      'zh-Hans': [
        '适用于母带和混音总线的预设，更果断地削减峰值，为更高响度腾出空间。',
        '比 Gentle 更深的峰值控制，并加入少量 Inflate 增加密度。请在限幅器之前使用。',
      ],
    },
  },
  'acoustic-drum-bus': {
    recommendation: { inputPeakDbfs: -6, targetGrDb: [-5, -7] },
    paragraphs: {
      en: [
        'A preset for acoustic drum buses that controls prominent peaks and brings out the cohesion and body of the whole kit.',
        'Soft clipping cuts sharp transients, while Inflate adds presence to drum resonance and decay. Blend the deeply processed signal with the original at Dry/Wet 50% to retain the original attack and body.',
      ],
      ja: [
        '目立つピークを抑え、キット全体のまとまりと厚みを引き出す、アコースティックドラムバス向けのプリセットです。',
        'ソフトクリップが鋭いトランジェントを削り、Inflate がドラムの響きと余韻に存在感を加えます。深く処理した信号を Dry/Wet 50% で原音とブレンドし、元のアタックと厚みを残します。',
      ],
      de: [
        'Ein Preset für akustische Drumbusse, das hervorstechende Spitzen kontrolliert und Zusammenhalt und Körper des ganzen Sets herausarbeitet.',
        'Soft Clipping kappt scharfe Transienten, während Inflate Resonanz und Ausklang der Trommeln Präsenz verleiht. Das stark bearbeitete Signal wird bei Dry/Wet 50% mit dem Original gemischt, um Attack und Körper zu erhalten.',
      ],
      fr: [
        'Un preset pour bus de batterie acoustique qui contrôle les crêtes marquantes et fait ressortir la cohésion et le corps de tout le kit.',
        'L’écrêtage doux coupe les transitoires vifs, tandis qu’Inflate donne de la présence à la résonance et à l’extinction des fûts. Le signal fortement traité est mélangé à l’original à Dry/Wet 50% pour conserver l’attaque et le corps d’origine.',
      ],
      es: [
        'Un preset para buses de batería acústica que controla los picos destacados y realza la cohesión y el cuerpo de todo el kit.',
        'El recorte suave corta los transitorios agudos, mientras Inflate da presencia a la resonancia y la caída de la batería. La señal muy procesada se mezcla con la original a Dry/Wet 50% para conservar el ataque y el cuerpo originales.',
      ],
      'zh-Hans': [
        '适用于原声鼓总线的预设，控制突出的峰值，凸显整套鼓的凝聚力和厚度。',
        '软削波削减尖锐的瞬态，Inflate 为鼓的共鸣和衰减增添存在感。以 Dry/Wet 50% 将深度处理的信号与原始信号混合，保留原有的起音和厚度。',
      ],
    },
  },
  'electric-drum-bus': {
    recommendation: { inputPeakDbfs: -6, targetGrDb: [-7, -9] },
    paragraphs: {
      en: [
        'A preset that adds density and presence to drum machine and electronic drum buses.',
        'Deeply cuts kick and snare peaks, then adds body with Inflate for a powerful, cohesive drum sound. Blend the deeply processed signal with the original at Dry/Wet 50% to retain the original attack and body.',
      ],
      ja: [
        'ドラムマシンやエレクトロニックドラムのバスに密度と存在感を加えるプリセットです。',
        'キックとスネアのピークを深く削り、Inflate で厚みを加えて力強くまとまったドラムサウンドにします。深く処理した信号を Dry/Wet 50% で原音とブレンドし、元のアタックと厚みを残します。',
      ],
      de: [
        'Ein Preset, das Drumcomputer- und elektronischen Drumbussen Dichte und Präsenz verleiht.',
        'Kappt die Spitzen von Kick und Snare tief und fügt mit Inflate Körper hinzu, für einen kraftvollen, geschlossenen Drumsound. Das stark bearbeitete Signal wird bei Dry/Wet 50% mit dem Original gemischt, um Attack und Körper zu erhalten.',
      ],
      fr: [
        'Un preset qui ajoute densité et présence aux bus de boîte à rythmes et de batterie électronique.',
        'Coupe profondément les crêtes de la grosse caisse et de la caisse claire, puis ajoute du corps avec Inflate pour un son de batterie puissant et cohérent. Le signal fortement traité est mélangé à l’original à Dry/Wet 50% pour conserver l’attaque et le corps d’origine.',
      ],
      es: [
        'Un preset que añade densidad y presencia a los buses de caja de ritmos y batería electrónica.',
        'Recorta a fondo los picos del bombo y la caja y luego añade cuerpo con Inflate para un sonido de batería potente y compacto. La señal muy procesada se mezcla con la original a Dry/Wet 50% para conservar el ataque y el cuerpo originales.',
      ],
      'zh-Hans': [
        '为鼓机和电子鼓总线增加密度和存在感的预设。',
        '深度削减底鼓和军鼓的峰值，再用 Inflate 增加厚度，得到有力而紧凑的鼓声。以 Dry/Wet 50% 将深度处理的信号与原始信号混合，保留原有的起音和厚度。',
      ],
    },
  },
  'percussion-peak-control': {
    recommendation: { inputPeakDbfs: -6, targetGrDb: [-6, -8] },
    paragraphs: {
      en: [
        'A preset that controls prominent attacks on snares and percussion for a more consistent sound.',
        'Cuts sharp peaks while Inflate brings out quieter hits and decay, enhancing the presence of the whole phrase. Blend the deeply processed signal with the original at Dry/Wet 70% to retain the original attack and body.',
      ],
      ja: [
        'スネアやパーカッションの目立つアタックを抑え、より安定したサウンドにするプリセットです。',
        '鋭いピークを削りつつ、Inflate が小さな打音や余韻を引き出し、フレーズ全体の存在感を高めます。深く処理した信号を Dry/Wet 70% で原音とブレンドし、元のアタックと厚みを残します。',
      ],
      de: [
        'Ein Preset, das hervorstechende Attacks von Snares und Percussion kontrolliert, für einen gleichmäßigeren Klang.',
        'Kappt scharfe Spitzen, während Inflate leisere Schläge und Ausklänge hervorholt und die Präsenz der ganzen Phrase stärkt. Das stark bearbeitete Signal wird bei Dry/Wet 70% mit dem Original gemischt, um Attack und Körper zu erhalten.',
      ],
      fr: [
        'Un preset qui contrôle les attaques marquantes des caisses claires et percussions pour un son plus régulier.',
        'Coupe les crêtes vives tandis qu’Inflate fait ressortir les frappes plus douces et les extinctions, renforçant la présence de toute la phrase. Le signal fortement traité est mélangé à l’original à Dry/Wet 70% pour conserver l’attaque et le corps d’origine.',
      ],
      es: [
        'Un preset que controla los ataques destacados de cajas y percusión para un sonido más uniforme.',
        'Recorta los picos agudos mientras Inflate realza los golpes suaves y la caída, reforzando la presencia de toda la frase. La señal muy procesada se mezcla con la original a Dry/Wet 70% para conservar el ataque y el cuerpo originales.',
      ],
      'zh-Hans': [
        '控制军鼓和打击乐突出的起音，使声音更加均匀的预设。',
        '削减尖锐峰值，同时 Inflate 带出较轻的击打和衰减，增强整个乐句的存在感。以 Dry/Wet 70% 将深度处理的信号与原始信号混合，保留原有的起音和厚度。',
      ],
    },
  },
  'acoustic-guitar-smooth': {
    recommendation: { inputPeakDbfs: -6, targetGrDb: [-5, -7] },
    paragraphs: {
      en: [
        'A preset that firmly controls prominent picking peaks on acoustic guitar.',
        'A wide soft knee controls sharp attacks, while Inflate adds body to resonance and sustain.',
      ],
      ja: [
        'アコースティックギターの目立つピッキングのピークをしっかり抑えるプリセットです。',
        '広いソフトニーが鋭いアタックを抑え、Inflate が響きとサステインに厚みを加えます。',
      ],
      de: [
        'Ein Preset, das hervorstechende Anschlagsspitzen der Akustikgitarre fest im Griff hält.',
        'Ein breites Soft Knee kontrolliert scharfe Attacks, während Inflate Resonanz und Sustain Körper verleiht.',
      ],
      fr: [
        'Un preset qui contrôle fermement les crêtes d’attaque marquées de la guitare acoustique.',
        'Un soft knee large contrôle les attaques vives, tandis qu’Inflate donne du corps à la résonance et au sustain.',
      ],
      es: [
        'Un preset que controla con firmeza los picos de púa destacados de la guitarra acústica.',
        'Una rodilla suave amplia controla los ataques agudos, mientras Inflate da cuerpo a la resonancia y al sustain.',
      ],
      'zh-Hans': ['牢牢控制原声吉他突出拨弦峰值的预设。', '宽软拐点控制尖锐的起音，Inflate 为共鸣和延音增添厚度。'],
    },
  },
  'club-kick-impact': {
    recommendation: { inputPeakDbfs: -6, targetGrDb: [-3, -6] },
    paragraphs: {
      en: [
        'A dedicated preset for pushing EDM, techno, and house kicks to the front.',
        'A tight knee cuts peaks to shape a clear, cutting kick with a defined attack and substantial sub weight.',
      ],
      ja: [
        'EDM、テクノ、ハウスのキックを前に押し出すための専用プリセットです。',
        'タイトなニーでピークを削り、輪郭のあるアタックと十分なサブの重みを備えた、抜けの良いキックに仕上げます。',
      ],
      de: [
        'Ein spezielles Preset, um Kicks in EDM, Techno und House nach vorne zu bringen.',
        'Ein enges Knee kappt die Spitzen und formt eine klare, durchsetzungsfähige Kick mit definiertem Attack und kräftigem Subbass.',
      ],
      fr: [
        'Un preset dédié pour mettre en avant les grosses caisses EDM, techno et house.',
        'Un knee serré coupe les crêtes pour façonner une grosse caisse claire et tranchante, à l’attaque nette et au poids de sub conséquent.',
      ],
      es: [
        'Un preset dedicado a llevar al frente los bombos de EDM, techno y house.',
        'Una rodilla cerrada recorta los picos para dar forma a un bombo claro e incisivo, con un ataque definido y un peso de subgraves considerable.',
      ],
      'zh-Hans': [
        '专为将 EDM、Techno 和 House 底鼓推到前面而设计的预设。',
        '紧凑的拐点削减峰值，塑造清晰、穿透力强的底鼓，起音分明，超低频厚重。',
      ],
    },
  },
  'bass-density': {
    recommendation: { inputPeakDbfs: -6, targetGrDb: [-4, -6] },
    paragraphs: {
      en: [
        'A preset that adds harmonics and density to bass, bringing out the presence and weight of the phrase.',
        'Soft clipping controls prominent picking and slap peaks, while strong Inflate reinforces the body and sustain of the notes. Blend the deeply processed signal with the original at Dry/Wet 35% to retain the original attack and body.',
      ],
      ja: [
        'ベースに倍音と密度を加え、フレーズの存在感と重みを引き出すプリセットです。',
        'ソフトクリップが目立つピッキングやスラップのピークを抑え、強めの Inflate が音の厚みとサステインを補強します。深く処理した信号を Dry/Wet 35% で原音とブレンドし、元のアタックと厚みを残します。',
      ],
      de: [
        'Ein Preset, das dem Bass Obertöne und Dichte verleiht und Präsenz und Gewicht der Phrase herausarbeitet.',
        'Soft Clipping kontrolliert hervorstechende Anschlags- und Slap-Spitzen, während kräftiges Inflate Körper und Sustain der Töne verstärkt. Das stark bearbeitete Signal wird bei Dry/Wet 35% mit dem Original gemischt, um Attack und Körper zu erhalten.',
      ],
      fr: [
        'Un preset qui ajoute harmoniques et densité à la basse, faisant ressortir la présence et le poids de la phrase.',
        'L’écrêtage doux contrôle les crêtes marquées du jeu au médiator et du slap, tandis qu’un Inflate soutenu renforce le corps et le sustain des notes. Le signal fortement traité est mélangé à l’original à Dry/Wet 35% pour conserver l’attaque et le corps d’origine.',
      ],
      es: [
        'Un preset que añade armónicos y densidad al bajo, realzando la presencia y el peso de la frase.',
        'El recorte suave controla los picos destacados de púa y slap, mientras un Inflate intenso refuerza el cuerpo y el sustain de las notas. La señal muy procesada se mezcla con la original a Dry/Wet 35% para conservar el ataque y el cuerpo originales.',
      ],
      'zh-Hans': [
        '为贝斯增加谐波和密度，凸显乐句存在感和分量的预设。',
        '软削波控制突出的拨弦和击勾弦峰值，较强的 Inflate 加强音符的厚度和延音。以 Dry/Wet 35% 将深度处理的信号与原始信号混合，保留原有的起音和厚度。',
      ],
    },
  },
};

/** Factory presets of a catalog that have no description here. */
export function missingPresetDescriptions(presets: ReadonlyArray<{ id: string; origin: string }>): string[] {
  return presets.filter((p) => p.origin === 'factory' && !(p.id in PRESET_DESCRIPTIONS)).map((p) => p.id);
}
