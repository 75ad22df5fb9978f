import type { LocaleTexts } from './en';

export const es: LocaleTexts = {
  common: {
    presets: 'Presets',
    factory: 'De fábrica',
    user: 'Usuario',
    load: 'Cargar',
    update: 'Actualizar',
    rename: 'Renombrar',
    delete: 'Eliminar',
    save: 'Guardar',
    cancel: 'Cancelar',
    close: 'Cerrar',
    saveCurrent: 'Guardar actual…',
    saveTitle: 'Guardar los ajustes actuales',
    renameTitle: 'Renombrar preset',
    deleteTitle: 'Eliminar preset',
    presetName: 'Nombre del preset',
    presetActions: 'Acciones del preset',
    closePresets: 'Cerrar presets',
    previousPreset: 'Preset anterior',
    nextPreset: 'Preset siguiente',
    settings: 'Ajustes',
    about: 'Acerca de {product}',
    openSourceLicenses: 'Licencias de código abierto',
    licensesLoadError: 'No se pudieron cargar las licencias.',
    notANumber: 'Escribe un número.',
    back: 'Atrás',
    userGuide: 'Guía del usuario',
    language: 'Idioma',
    hoverHelp: 'Ayuda al pasar el ratón',
    system: 'Sistema',
    off: 'Desactivado',
    on: 'Activado',
    loading: 'Cargando…',
    help: 'Ayuda: {label}',
    openUserGuide: 'Más información en la Guía del usuario ↗',
  },
  hints: {
    number: 'Clic: escribir un valor',
    input: '• Intro: aplicar\n• Escape: cancelar',
    select: '{label}\nElegir de la lista',
    option: 'Clic: seleccionar {label}',
    presets: 'Clic: abrir / cerrar el navegador de presets',
    presetItem: '• Clic: ver detalles\n• Doble clic: cargar',
    load: 'Cargar el preset seleccionado',
    update: 'Sobrescribir con los ajustes actuales',
    rename: 'Renombrar este preset',
    delete: 'Abrir la confirmación de eliminación',
    save: 'Guardar los ajustes actuales como un preset nuevo',
    settings: 'Clic: abrir / cerrar Ajustes',
  },
  device: {
    cancel: 'Cancelar',
    frameRate: 'Velocidad de fotogramas',
    phaseMode: 'Modo de fase',
    oversampling: 'Sobremuestreo',
    strictCeiling: 'Strict Ceiling',
    linearPhase: 'Fase lineal',
    minimumPhase: 'Fase mínima',
    off: 'Desactivado',
    custom: 'Personalizado',
    loading: 'Cargando…',
    technicalDetails: 'Detalles técnicos',
    resizeWindow: 'Cambiar el tamaño de la ventana del plugin',
  },
  errors: {
    initialize: 'No se pudo inicializar el plugin.',
    internal: 'Se produjo un error interno.',
    settings: 'No se pudo cambiar el ajuste.',
    load: 'No se pudo cargar el preset.',
    save: 'No se pudo guardar el preset.',
    rename: 'No se pudo renombrar el preset.',
    delete: 'No se pudo eliminar el preset.',
    refresh: 'No se pudo actualizar la información del preset.',
    reset: 'No se pudieron restablecer los valores de los medidores.',
    guide: 'No se pudo abrir la guía del usuario.',
  },
  connection: {
    lost: 'Se perdió la conexión con el plugin',
    lostBody:
      'Los cambios que haga aquí ya no llegan al plugin. La página vuelve a conectar por sí sola cuando el plugin vuelve a estar disponible; recargue para intentarlo ahora.',
    refused: 'Otro navegador ya está conectado a este plugin.',
    refusedBody:
      'Cierre el editor en ese navegador: esta página se conectará entonces por sí sola; recargue para intentarlo ahora.',
    reload: 'Recargar',
  },
  consent: {
    title: 'Ayúdanos a mejorar la calidad.',
    body: '¿Podemos enviar a Orlenby datos de diagnóstico anónimos e informes de fallos / errores internos?',
    privacy: 'Nunca enviamos audio, datos musicales ni información personal.',
    settings: 'Puedes cambiar este ajuste más tarde en el panel de ajustes.',
    allow: 'Permitir',
    deny: 'No enviar',
    settingTitle: 'Datos de diagnóstico anónimos',
    settingHelp:
      'Envía a Orlenby datos de diagnóstico anónimos e informes de fallos / errores internos. Nunca se envían audio, datos musicales ni información personal.',
  },
  support: {
    title: 'Archivo de soporte',
    generate: 'Generar',
    confirmTitle: 'Generar archivo de soporte',
    confirmBody:
      'Vantrel Pro generará un zip de soporte y abrirá su carpeta. Adjúntalo a tu correo de soporte cuando informes de un problema a Orlenby.',
    includedTitle: 'Incluido',
    includedItems: [
      'Archivos de registro recientes de Vantrel Pro',
      'Informes recientes de fallos y bloqueos de los DAW, hosts de plugins y escáneres compatibles, si existen (los informes del sistema pueden contener rutas de archivos e información de procesos)',
    ],
    excludedTitle: 'No incluido',
    excludedItems: ['Datos de audio, música o proyecto'],
    cancel: 'Cancelar',
    confirmGenerate: 'Generar',
    generating: 'Generando',
    help: 'Al informar de un problema, adjunta el archivo de soporte (Vantrel Pro Support.zip) a tu correo.\nEl archivo no se sube automáticamente. Puedes revisarlo antes de enviarlo.',
  },
  controlHelp: {
    hardClip:
      'Recorte duro: corta los picos de la forma de onda en el techo de salida.\nLa GR roja muestra la reducción real por recorte duro.',
    softClip:
      'Recorte suave: curva la forma de onda gradualmente para reducir los picos con más suavidad.\nLa GR amarilla muestra la reducción por recorte suave.',
    clean:
      'Clean: por debajo de Clean Below la señal pasa por el clipper sin cambios.\nCon Inflate desactivado, la señal se mantiene idéntica bit a bit a 1x o con sobremuestreo de fase lineal.',
    gr: 'GR = Gain Reduction: nivel eliminado por el recorte, en dB.\n• Amarillo: recorte suave\n• Rojo: recorte duro\nEl número es el máximo desde el inicio de la reproducción o el restablecimiento.',
    peak: 'Peak: nivel instantáneo más alto de la señal.\nEl número es el máximo desde el inicio de la reproducción o el restablecimiento.',
    input: 'IN: nivel de la señal del host, antes de Input Gain.',
    output:
      'OUT: nivel final tras el procesamiento y Output Gain.\nLa escucha de monitorización (Bypass / Delta) no se incluye.',
    momentary: 'Momentary: sonoridad de los últimos 0,4 segundos.',
    shortTerm: 'Short-term: sonoridad de los últimos 3 segundos.',
    integrated:
      'Integrated: sonoridad de la reproducción actual, con los pasajes silenciosos excluidos por la puerta.\nSe restablece al iniciar la reproducción.',
    inputGain: 'Nivel antes del recorte. Subirlo empuja más el clipper.',
    outputGain: 'Nivel de salida final, tras el recorte y la mezcla.',
    ceiling:
      'Techo de salida del clipper. Valores más bajos reducen más los picos. El procesamiento posterior puede subir la salida final por encima.',
    cleanBelow:
      'El recorte empieza por encima de este nivel; los niveles inferiores pasan por el clipper sin cambios. Valores más bajos amplían la zona de recorte suave.',
    clipBoundsLink:
      'Link: mueve Ceiling y Clean Below juntos, manteniendo la distancia entre ellos.\nMantén Alt / Opción al arrastrar para cambiarlo temporalmente.\nAmbos tiradores se detienen cuando uno llega a un límite. Desvincúlalos para ajustarlos por separado. Link sigue activo con Soft Clip desactivado.',
    clipBoundsGap:
      'Gap: diferencia entre Ceiling y Clean Below, en dB.\nEl ancho de la zona de recorte suave.\nEscribir un valor mueve Clean Below y mantiene Ceiling.',
    inflate:
      'Eleva la señal tras el recorte sin cambiar sus picos.\nAumenta la densidad y el nivel RMS añadiendo armónicos.',
    dryWet: 'Mezcla del audio original y procesado.\n• 0%: original\n• 100%: procesado',
    curveShape:
      'Forma de la curva de recorte suave. 0 es el valor por defecto.\n• TIGHT: curva solo cerca de los picos, más parecido al recorte duro\n• ROUND: empieza a curvar antes y reduce más nivel',
    softClipEnable:
      'Activa o desactiva el recorte suave.\nDesactivado: recorte duro en el techo de salida. Clean Below y Curve Shape no tienen efecto.',
  },
  operationHints: {
    autoEnable: 'Cambiar la cantidad activa Inflate automáticamente.',
    knob: '• Arrastrar arriba/abajo o rueda: ajustar\n• Mayús / Ctrl / Cmd + arrastrar o rueda: ajuste fino\n• Doble clic o Alt / Opción + clic: valor por defecto',
    gainAutoAdjust: '• Clic derecho o botón …: igualar al nivel medido',
    slider:
      '• Clic en la pista: fijar valor\n• Arrastrar o rueda: ajustar\n• Mayús / Ctrl / Cmd + arrastrar o rueda: ajuste fino\n• Doble clic o Alt / Opción + clic: valor por defecto',
    handle:
      '• Arrastrar arriba/abajo o rueda: ajustar\n• Clic en el valor: escribir\n• Mayús / Ctrl / Cmd + arrastrar o rueda: ajuste fino\n• Doble clic fuera del valor o Alt / Opción + clic: valor por defecto\n• Alt / Opción + arrastrar o rueda: cambiar el vínculo temporalmente',
    toggle: '{label}\nClic: activar / desactivar',
  },
  gainMatch: {
    inputPeakHeading: 'Fijar el pico de entrada en',
    outputPeakHeading: 'Fijar el pico de salida en',
    outputLoudnessHeading: 'Fijar la sonoridad de salida en',
    matchInput: 'Igualar a la entrada',
    referenceSuffix: ' (referencia)',
    menuButton: 'Igualar al nivel medido',
  },
  loudnessReference: {
    heading: 'Referencia de sonoridad',
    custom: 'Personalizada…',
    hidden: 'Oculta',
    apply: 'Aplicar',
    range: (min: string, max: string) => `Escribe un número entre ${min} y ${max}.`,
  },
  meterScales: {
    dbfs: 'Pico / RMS (dBFS)',
    lufs: 'Sonoridad (LUFS)',
  },
  singles: {
    loudnessMatchHelp:
      'Iguala el nivel del bypass a la sonoridad de la señal procesada, para que la comparación A/B no tenga sesgo de nivel.\nEl valor es la ganancia de compensación aplicada en bypass.',
    bypassHelp:
      'Escucha la señal original para comparar.\nCon Loudness Match activado, el original suena con la misma sonoridad que la señal procesada.',
    deltaHelp: 'Escucha solo lo que cambia el recorte. Inflate y Strict Ceiling quedan excluidos.',
    dockExpand: 'Desplegar Soft Clip',
    dockCollapse: 'Plegar Soft Clip',
    presetValuePreview: 'Vista previa de los valores del preset. Carga el preset para aplicarlo.',
    presetFileSetAside: (path: string): string =>
      `No se pudo leer el archivo de presets y se apartó como ${path}; sus presets están en él y los nuevos se guardan en un archivo nuevo.`,
    deleteConfirmation: (name: string): string =>
      `¿Eliminar «${name}»? No se puede deshacer. El sonido actual se mantiene.`,
    recommendation: (peak: number, from: number, to: number): [string, string] => [
      `Pico de entrada ${peak} dBFS`,
      `GR objetivo de ${from} a ${to} dB`,
    ],
    hoverHelpHelp:
      'Muestra la descripción y el manejo de cada control al pasar el ratón por encima. Se guarda en este equipo; el audio no se ve afectado.',
    frameRateHelp:
      'Elige un objetivo para la animación de la forma de onda y los medidores. 30 fps usa menos CPU; 60 fps es más fluido. La velocidad real sigue la frecuencia de actualización de tu pantalla. Se guarda en este equipo; el audio no se ve afectado.',
    oversamplingHelp:
      'Fija el factor de sobremuestreo para reducir el aliasing del recorte (suponiendo 44,1 / 48 kHz con ADAA activado).\n• 16x: estándar para uso general y mastering. El aliasing ya está muy por debajo del nivel audible, así que 32x y 64x añaden carga de CPU con poca diferencia audible.\n• 4x: para reducir la carga de CPU en muchas pistas. Mantén 16x para mastering o recortes fuertes en agudos.\n• 1x: para latencia de sobremuestreo nula al grabar o en directo, o para la mínima carga de CPU.',
    adaaHelp:
      'Cambia el cálculo del recorte para reducir el aliasing. Se recomienda dejar ADAA activado.\n\nComo excepción, a 1x altera ligeramente la textura de la distorsión. Desactívalo si prefieres el carácter original más incisivo del clipper, aun con más aliasing.',
    strictCeilingHelp:
      'Controla cómo se tratan los picos que superan ligeramente Ceiling tras el recorte.\n• Limiter: estándar cuando quieres mantener por sí solo los picos estrictamente por debajo de Ceiling. Los contiene con suavidad sin añadir distorsión ni aliasing, con 0,5 ms de latencia.\n• Hard Clip: para conservar ataques nítidos sin latencia añadida. Un recorte fuerte aumenta el aliasing y suena más duro.\n• Off: recomendado cuando un limitador sigue a Vantrel Pro o en pistas que no necesitan un techo estricto.',
    phaseModeHelp:
      'Usa fase lineal para el trabajo general. Conserva la fase y deja sin cambios el audio no recortado.\nLa fase mínima añade una latencia mínima, con algo de rotación de fase en los agudos. Úsala cuando la latencia deba ser lo más baja posible, como al grabar o en directo.',
    resetPeakHint: 'Clic para restablecer los máximos de Peak y RMS',
    resetMaximumHint: 'Clic para restablecer el máximo',
    resetIntegratedHint: 'Clic para restablecer Integrated de entrada y salida',
    noGatedAudio: 'Ningún audio ha pasado la puerta',
    meterDisplayButton: 'Visualización de medidores de entrada y salida',
    latencyNotice:
      'La latencia ha cambiado. Si la compensación de latencia no se actualiza, detén y reinicia la reproducción.',
  },
  access: {
    presetSaved: (n: string): string => `Preset «${n}» guardado.`,
    presetRenamed: (n: string): string => `Preset renombrado como «${n}».`,
    presetUpdated: (n: string): string => `Preset «${n}» actualizado con los ajustes actuales.`,
    presetLoaded: (n: string): string => `Preset «${n}» cargado.`,
    presetDeleted: (n: string): string => `Preset «${n}» eliminado.`,
    /** A setting and the choice made in it, as one subject. */
    setting: (row: string, choice: string): string => `${row}: ${choice}`,
    actionDone: (s: string): string => `${s}: hecho.`,
    settingApplied: (s: string): string => `${s}: aplicado.`,
    linkBack: 'Conexión con el plugin restablecida.',
    changed: 'modificado',
    active: 'activo',
    presetDetails: 'Detalles del preset',
    clipper: 'Clipper',
    input: 'Entrada',
    output: 'Salida',
    left: 'izquierdo',
    right: 'derecho',
    overZero: 'por encima de 0 dBFS',
    noSignal: 'sin señal',
    resetPeak: 'Restablecer los máximos de Peak y RMS',
    resetGr: 'Restablecer el máximo de GR',
    resetIntegrated: 'Restablecer Integrated de entrada y salida',
    peakReadout: (side: string, l: string, r: string): string => `${side}, pico máximo: izquierdo ${l}, derecho ${r}`,
    grMax: (v: string): string => `GR máxima: ${v} dB`,
    matchGain: (v: string): string => `Ganancia de Loudness Match: ${v}`,
    integratedReadout: (side: string, v: string): string => `${side}, sonoridad integrada: ${v}`,
    referenceField: 'Referencia de sonoridad en LUFS',
  },
};
