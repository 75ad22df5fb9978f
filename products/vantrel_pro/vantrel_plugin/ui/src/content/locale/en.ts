// English texts. "\n" separates lines inside one text.

export const en = {
  common: {
    presets: 'Presets',
    factory: 'Factory',
    user: 'User',
    load: 'Load',
    update: 'Update',
    rename: 'Rename',
    delete: 'Delete',
    save: 'Save',
    cancel: 'Cancel',
    close: 'Close',
    saveCurrent: 'Save Current…',
    saveTitle: 'Save current settings',
    renameTitle: 'Rename preset',
    deleteTitle: 'Delete preset',
    presetName: 'Preset name',
    presetActions: 'Preset actions',
    closePresets: 'Close presets',
    previousPreset: 'Previous preset',
    nextPreset: 'Next preset',
    settings: 'Settings',
    about: 'About {product}',
    openSourceLicenses: 'Open Source Licenses',
    licensesLoadError: 'Could not load the licenses.',
    notANumber: 'Type a number.',
    back: 'Back',
    userGuide: 'User guide',
    language: 'Language',
    hoverHelp: 'Hover help',
    system: 'System',
    off: 'Off',
    on: 'On',
    loading: 'Loading…',
    help: 'Help: {label}',
    openUserGuide: 'Learn more in User guide ↗',
  },
  hints: {
    number: 'Click: type a value',
    input: '• Enter: apply\n• Escape: cancel',
    select: '{label}\nChoose from the list',
    option: 'Click: select {label}',
    presets: 'Click: open / close preset browser',
    presetItem: '• Click: view details\n• Double-click: load',
    load: 'Load selected preset',
    update: 'Overwrite with current settings',
    rename: 'Rename this preset',
    delete: 'Open delete confirmation',
    save: 'Save current settings as a new preset',
    settings: 'Click: open / close Settings',
  },
  device: {
    cancel: 'Cancel',
    frameRate: 'Frame rate',
    phaseMode: 'Phase mode',
    oversampling: 'Oversampling',
    strictCeiling: 'Strict Ceiling',
    linearPhase: 'Linear phase',
    minimumPhase: 'Minimum phase',
    off: 'Off',
    custom: 'Custom',
    loading: 'Loading…',
    technicalDetails: 'Technical details',
    resizeWindow: 'Resize plugin window',
  },
  errors: {
    initialize: 'Could not initialize the plugin.',
    internal: 'An internal error occurred.',
    settings: 'Could not change the setting.',
    load: 'Could not load the preset.',
    save: 'Could not save the preset.',
    rename: 'Could not rename the preset.',
    delete: 'Could not delete the preset.',
    refresh: 'Could not refresh the preset information.',
    reset: 'Could not reset the meter values.',
    guide: 'Could not open the user guide.',
  },
  connection: {
    lost: 'Connection to the plugin lost',
    lostBody:
      'Changes made here no longer reach the plugin. The page reconnects by itself when the plugin can be reached again; Reload to try now.',
    refused: 'Another browser is already connected to this plugin.',
    refusedBody: 'Close the editor in that browser: this page then connects by itself; Reload to try now.',
    reload: 'Reload',
  },
  consent: {
    title: 'Help us improve quality.',
    body: 'May we send anonymous diagnostic data and crash / internal error reports to Orlenby?',
    privacy: 'We never send audio, music data, or personal information.',
    settings: 'You can change this setting later in the settings panel.',
    allow: 'Allow',
    deny: "Don't Send",
    settingTitle: 'Anonymous Diagnostic Data',
    settingHelp:
      'Sends anonymous diagnostic data and crash / internal error reports to Orlenby. Audio, music data, and personal information are never sent.',
  },
  support: {
    title: 'Support File',
    generate: 'Generate',
    confirmTitle: 'Generate Support File',
    confirmBody:
      'Vantrel Pro will generate a support zip and open its folder. Please attach it to your support email when reporting an issue to Orlenby.',
    includedTitle: 'Included',
    includedItems: [
      'Recent Vantrel Pro log files',
      'Recent host crash and hang reports for supported DAWs, plug-in hosts, and scanners when present (OS reports may contain file paths and process information)',
    ],
    excludedTitle: 'Not included',
    excludedItems: ['Audio, music, or project data'],
    cancel: 'Cancel',
    confirmGenerate: 'Generate',
    generating: 'Generating',
    help: 'When reporting an issue, please attach the support file (Vantrel Pro Support.zip) to your email.\nThe file is not uploaded automatically. You can review it before sending.',
  },
  controlHelp: {
    hardClip:
      'Hard clipping: cuts waveform peaks at the output ceiling.\nRed GR shows the actual hard-clipping reduction.',
    softClip:
      'Soft clipping: bends the waveform gradually to reduce peaks more smoothly.\nYellow GR shows the soft-clipping reduction.',
    clean:
      'Clean: passes through the clipper unchanged below Clean Below.\nWith Inflate off, the signal stays bit-identical at 1x or with Linear Phase oversampling.',
    gr: 'GR = Gain Reduction: level removed by clipping, in dB.\n• Yellow: soft clipping\n• Red: hard clipping\nThe number is the maximum since playback started or reset.',
    peak: 'Peak: highest instantaneous signal level.\nThe number is the maximum since playback started or reset.',
    input: 'IN: level of the signal from the host, before Input Gain.',
    output: 'OUT: final level after processing and Output Gain.\nMonitor auditioning (Bypass / Delta) is not included.',
    momentary: 'Momentary: loudness over the last 0.4 seconds.',
    shortTerm: 'Short-term: loudness over the last 3 seconds.',
    integrated:
      'Integrated: loudness of the current playback, with quiet passages gated out.\nResets when playback starts.',
    inputGain: 'Level before clipping. Raising it drives the clipper harder.',
    outputGain: 'Final output level, after clipping and mixing.',
    ceiling:
      'Clipper output ceiling. Lower values reduce peaks more. Later processing can raise the final output above it.',
    cleanBelow:
      'Clipping starts above this level; lower levels pass unchanged through the clipper. Lower settings widen the soft-clipping region.',
    clipBoundsLink:
      'Link: moves Ceiling and Clean Below together, keeping the distance between them.\nHold Alt / Option while dragging to switch temporarily.\nBoth handles stop when either reaches a range limit. Unlink to adjust the handles individually. Link remains active with Soft Clip off.',
    clipBoundsGap:
      'Gap: difference between Ceiling and Clean Below, in dB.\nThe width of the soft-clipping range.\nTyping a value moves Clean Below and keeps Ceiling.',
    inflate:
      'Raises the signal after clipping without changing its peaks.\nIncreases density and RMS level while adding harmonics.',
    dryWet: 'Blend of original and processed audio.\n• 0%: original\n• 100%: processed',
    curveShape:
      'Shape of the soft-clipping curve. 0 is the default.\n• TIGHT: bends only near the peaks, closer to hard clipping\n• ROUND: starts bending earlier and reduces more level',
    softClipEnable:
      'Turns soft clipping on or off.\nOff: hard clipping at the output ceiling. Clean Below and Curve Shape have no effect.',
  },
  operationHints: {
    autoEnable: 'Changing the amount automatically turns Inflate on.',
    knob: '• Drag up/down or scroll: adjust\n• Shift / Ctrl / Cmd + drag or scroll: fine adjust\n• Double-click or Alt / Option + click: reset to default',
    gainAutoAdjust: '• Right-click or … button: match to measured level',
    slider:
      '• Click track: set value\n• Drag or scroll: adjust\n• Shift / Ctrl / Cmd + drag or scroll: fine adjust\n• Double-click or Alt / Option + click: reset to default',
    handle:
      '• Drag up/down or scroll: adjust\n• Click value: type\n• Shift / Ctrl / Cmd + drag or scroll: fine adjust\n• Double-click outside value or Alt / Option + click: reset to default\n• Alt / Option + drag or scroll: temporarily switch the link',
    toggle: '{label}\nClick: On / Off',
  },
  gainMatch: {
    inputPeakHeading: 'Set input peak to',
    outputPeakHeading: 'Set output peak to',
    outputLoudnessHeading: 'Set output loudness to',
    matchInput: 'Match input',
    referenceSuffix: ' (Reference)',
    menuButton: 'Match to measured level',
  },
  loudnessReference: {
    heading: 'Loudness reference',
    custom: 'Custom…',
    hidden: 'Hidden',
    apply: 'Apply',
    range: (min: string, max: string) => `Type a number from ${min} to ${max}.`,
  },
  meterScales: {
    dbfs: 'Peak / RMS (dBFS)',
    lufs: 'Loudness (LUFS)',
  },
  singles: {
    loudnessMatchHelp:
      'Matches the bypass level to the loudness of the processed signal, so the A/B is free of level bias.\nThe value is the compensation gain applied in bypass.',
    bypassHelp:
      'Hear the original signal to compare.\nWith Loudness Match on, the original plays at the same loudness as the processed signal.',
    deltaHelp: 'Hear only what clipping changes. Inflate and Strict Ceiling are excluded.',
    dockExpand: 'Expand Soft Clip',
    dockCollapse: 'Collapse Soft Clip',
    presetValuePreview: 'Preset value preview. Load the preset to apply it.',
    presetFileSetAside: (path: string): string =>
      `The preset file could not be read and was kept aside as ${path}; your presets are in it, and new ones are saved to a new file.`,
    deleteConfirmation: (name: string): string =>
      `Delete “${name}”? This cannot be undone. The current sound stays as it is.`,
    recommendation: (peak: number, from: number, to: number): [string, string] => [
      `Input peak ${peak} dBFS`,
      `Target GR ${from} to ${to} dB`,
    ],
    hoverHelpHelp:
      'Shows descriptions and how to operate each control when you hover over it. Saved on this machine; audio is unaffected.',
    frameRateHelp:
      'Choose a target for waveform and meter animation. 30 fps uses less CPU; 60 fps is smoother. The actual rate follows your display’s refresh rate. Saved on this machine; audio is unaffected.',
    oversamplingHelp:
      'Sets the oversampling factor to reduce clipping aliasing (assuming 44.1 / 48 kHz with ADAA On).\n• 16x: Standard for general use and mastering. Aliasing is already well below audible levels, so 32x and 64x add CPU load with little audible difference.\n• 4x: Use to reduce CPU load across multiple tracks. Keep 16x for mastering or strong high-frequency clipping.\n• 1x: Use for zero oversampling latency during tracking or live use, or for minimum CPU load.',
    adaaHelp:
      'Changes how clipping is calculated to reduce aliasing. Leaving ADAA On is recommended.\n\nAs an exception, at 1x it slightly alters the distortion texture. Turn it Off if you prefer the sharper original clipper character even with more aliasing.',
    strictCeilingHelp:
      'Controls how peaks that slightly exceed the Ceiling after clipping are handled.\n• Limiter: Standard when you want to keep peaks strictly below the Ceiling on its own. Contains them smoothly without adding distortion or aliasing, with 0.5 ms of latency.\n• Hard Clip: Use when you want to keep sharp attacks with no added latency. Strong clipping increases aliasing and sounds harder.\n• Off: Recommended when a limiter follows Vantrel Pro, or on tracks where a strict ceiling is unnecessary.',
    phaseModeHelp:
      'Use Linear Phase for general work. It preserves phase and keeps unclipped audio unchanged.\nMinimum Phase adds only minimal latency, with some phase rotation in the high frequencies. Use it when latency must stay as low as possible, such as recording or live use.',
    resetPeakHint: 'Click to reset Peak and RMS maxima',
    resetMaximumHint: 'Click to reset the maximum',
    resetIntegratedHint: 'Click to reset Integrated for input and output',
    noGatedAudio: 'No audio has passed the gate',
    meterDisplayButton: 'Meter display for input and output',
    latencyNotice: 'The latency has changed. If latency compensation is not updated, stop and restart playback.',
  },
  access: {
    presetSaved: (n: string): string => `Preset “${n}” saved.`,
    presetRenamed: (n: string): string => `Preset renamed to “${n}”.`,
    presetUpdated: (n: string): string => `Preset “${n}” updated with the current settings.`,
    presetLoaded: (n: string): string => `Preset “${n}” loaded.`,
    presetDeleted: (n: string): string => `Preset “${n}” deleted.`,
    /** A setting and the choice made in it, as one subject. */
    setting: (row: string, choice: string): string => `${row}: ${choice}`,
    actionDone: (s: string): string => `${s}: done.`,
    settingApplied: (s: string): string => `${s}: applied.`,
    linkBack: 'Connection to the plugin restored.',
    changed: 'changed',
    active: 'active',
    presetDetails: 'Preset details',
    clipper: 'Clipper',
    input: 'Input',
    output: 'Output',
    left: 'left',
    right: 'right',
    overZero: 'over 0 dBFS',
    noSignal: 'no signal',
    resetPeak: 'Reset Peak and RMS maxima',
    resetGr: 'Reset the GR maximum',
    resetIntegrated: 'Reset Integrated for input and output',
    peakReadout: (side: string, l: string, r: string): string => `${side} peak maximum: left ${l}, right ${r}`,
    grMax: (v: string): string => `GR maximum: ${v} dB`,
    matchGain: (v: string): string => `Loudness Match gain: ${v}`,
    integratedReadout: (side: string, v: string): string => `${side} integrated loudness: ${v}`,
    referenceField: 'Loudness reference in LUFS',
  },
};

export type LocaleTexts = typeof en;
