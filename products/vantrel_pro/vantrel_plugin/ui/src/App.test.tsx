import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DeviceStore } from './app/deviceStore';
import { click, mountApp, step, unmountApp } from './test/mountApp';

let root: HTMLElement;
afterEach(unmountApp);

async function mount(config: Record<string, unknown> = {}) {
  const app = await mountApp(config);
  root = app.root;
  return app;
}

const byText = (text: string): HTMLElement => {
  const el = Array.from(root.querySelectorAll<HTMLElement>('button, [role="button"], h2, span, p, option')).find(
    (e) => e.textContent?.trim() === text,
  );
  if (!el) throw new Error(`no element with text ${text}`);
  return el;
};

describe('App', () => {
  it('renders the main screen once the device state exists and reports it once', async () => {
    const records: unknown[] = [];
    window.__vantrelPageDiagnostics = { send: (r) => records.push(r), reportError: () => {} };
    await mount();
    expect(root.querySelector('.main-header')).not.toBeNull();
    expect(root.querySelectorAll('.level-strip')).toHaveLength(2);
    expect(records).toEqual([{ event: 'rendered' }]);
    delete window.__vantrelPageDiagnostics;
  });

  it('shows the start-up error with its details', async () => {
    await mount({ omitParam: 'Ceiling' });
    expect(root.textContent).toContain('Could not initialize the plugin.');
    await click(byText('Technical details'));
    expect(root.querySelector('.details')?.textContent).toBe('Vantrel parameters not found: Ceiling');
  });

  it('in a browser: no resize grip; a lost connection covers everything and offers a reload', async () => {
    const { device } = await mount({ browserBridge: true });
    expect(root.querySelector('.resize-grip')).toBeNull();
    await click(root.querySelector('.main-header .preset-name')!);
    expect(root.querySelector('.main-layer')?.hasAttribute('inert')).toBe(true);
    expect(root.querySelector('.preset-browser')?.closest('[inert]')).toBeNull();
    await step(() => device.loseConnection(1006, ''));
    expect(root.querySelector('.connection-lost .dialog-title')?.textContent).toBe('Connection to the plugin lost');
    expect(root.querySelector('.preset-browser')?.closest('[inert]')).not.toBeNull();
    expect(document.activeElement?.textContent).toBe('Reload');
  });

  it('a refused browser has the reason as its headline, the details below', async () => {
    await mount({ browserBridge: 'refused' });
    expect(root.querySelector('.startup-error p')?.textContent).toBe(
      'Another browser is already connected to this plugin.',
    );
    await click(byText('Technical details'));
    expect(root.querySelector('.details')?.textContent).toBe(
      'GUI bridge connection closed (4001 Another browser is already connected to this plugin GUI)',
    );
  });

  it('asks for consent first and stores the answer', async () => {
    const { device } = await mount({ consent: null });
    expect(root.querySelector('.consent-dialog')).not.toBeNull();
    expect(root.querySelector('.main-layer')?.getAttribute('aria-hidden')).toBe('true');
    await click(byText("Don't Send"));
    expect(device.commands('vantrel.set_diagnostic_settings')).toEqual([
      { type: 'vantrel.set_diagnostic_settings', crash_reporting_consent: false },
    ]);
    expect(root.querySelector('.consent-dialog')).toBeNull();
  });

  it('settings reach their commands and a language change re-renders the texts', async () => {
    const { device } = await mount();
    await click(root.querySelector('.settings-button')!);
    expect(root.querySelector('.settings-panel')).not.toBeNull();
    await click(byText('Minimum phase'));
    expect(device.commands('vantrel.set_phase_mode')).toEqual([
      { type: 'vantrel.set_phase_mode', phase_mode: 'minimum_phase' },
    ]);
    await click(byText('60 fps'));
    expect(device.commands('vantrel.set_frame_rate')[0]).toMatchObject({ frame_rate: 60 });
    const language = root.querySelector<HTMLSelectElement>('select[aria-label="Language"]')!;
    await step(() => {
      language.value = 'de';
      language.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(device.commands('vantrel.set_language_settings')[0]).toMatchObject({ language: 'de' });
    expect(document.documentElement.lang).toBe('de');
    expect(root.querySelector('.settings-panel .dialog-title')?.textContent).toBe('Einstellungen');
  });

  it('the live region says each outcome in a node of its own, in the words it was told in', async () => {
    const { store } = await mount();
    const region = root.querySelector('.announcer[role="status"][aria-live="polite"]')!;
    expect(region.textContent).toBe('');
    await step(() => store.announce('presetSaved', 'Twice'));
    const first = region.firstElementChild;
    expect(region.textContent).toBe('Preset “Twice” saved.');
    await step(() => store.announce('presetSaved', 'Twice'));
    expect(region.children).toHaveLength(1);
    expect(region.firstElementChild).not.toBe(first);
    // A later change of language does not say it again in the new words.
    await step(() => void store.setLanguage('de'));
    expect(document.documentElement.lang).toBe('de');
    expect(region.textContent).toBe('Preset “Twice” saved.');
    await step(() => store.announce('linkBack'));
    expect(region.textContent).toBe('Verbindung zum Plugin wiederhergestellt.');
  });

  it('the support dialog generates the file and closes', async () => {
    const { device } = await mount();
    await click(root.querySelector('.settings-button')!);
    await click(byText('Generate'));
    expect(root.querySelector('.support-dialog')).not.toBeNull();
    await click(root.querySelector('.support-dialog .button.primary')!);
    expect(device.commands('vantrel.generate_support_file')).toHaveLength(1);
    expect(root.querySelector('.support-dialog')).toBeNull();
    expect(root.querySelector('.announcer')?.textContent).toBe('Generate Support File: done.');
  });

  // The plug-in's refusal stays in the dialog; a reply the lost link took
  // may have been a success, and is no failure to show.
  it.each([
    ['the plug-in refused it', false, 'Support file refused'],
    ['the lost link took its reply', true, null],
  ])('the support dialog when %s', async (_, lose, shown) => {
    const { device, store } = await mount({ browserBridge: true });
    await click(root.querySelector('.settings-button')!);
    await click(byText('Generate'));
    store.generateSupportFile = () => {
      if (!lose) return Promise.reject(new Error('Support file refused'));
      device.loseConnection(1006, '');
      return Promise.reject(new Error('GUI bridge connection closed (1006 )'));
    };
    await click(root.querySelector('.support-dialog .button.primary')!);
    expect(root.querySelector('.support-dialog .dialog-error')?.textContent ?? null).toBe(shown);
    expect(root.querySelector('.support-dialog .button.primary')?.getAttribute('aria-disabled')).toBe('false');
  });

  it('the preset browser lists, saves trimmed names and renames user presets', async () => {
    const { device } = await mount();
    await click(root.querySelector('.preset-name')!);
    expect(device.commands('vantrel.list_presets').length).toBe(2);
    await click(root.querySelector('.save-current')!);
    const field = root.querySelector<HTMLInputElement>('.text-field')!;
    const save = (): HTMLButtonElement => root.querySelector<HTMLButtonElement>('.small-dialog .button.primary')!;
    await step(() => {
      field.value = '   ';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(save().disabled).toBe(true);
    await step(() => {
      field.value = ' Drums ';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(save());
    expect(device.commands('vantrel.save_user_preset')).toEqual([
      { type: 'vantrel.save_user_preset', name: 'Drums', offset: 10, limit: 1 },
    ]);
    await click(Array.from(root.querySelectorAll('.preset-item')).find((b) => b.textContent?.includes('My Drums'))!);
    await click(root.querySelector('.actions-button')!);
    await click(byText('Rename'));
    const rename = root.querySelector<HTMLInputElement>('.text-field')!;
    expect(rename.value).toBe('My Drums');
    await step(() => {
      rename.value = 'Kit ';
      rename.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(root.querySelector('.small-dialog .button.primary')!);
    expect(device.commands('vantrel.rename_user_preset')).toEqual([
      { type: 'vantrel.rename_user_preset', preset_id: 'user:1', name: 'Kit', offset: 9, limit: 1 },
    ]);
  });

  it('an Escape pressed as soon as a dialog of the preset browser has closed closes the browser', async () => {
    await mount();
    await click(root.querySelector('.preset-name')!);
    await click(root.querySelector('.save-current')!);
    expect(root.querySelector('.small-dialog')).not.toBeNull();
    const escape = (): boolean =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    // The second key comes once the page has drawn the dialog's close, before
    // its effects have run again.
    escape();
    await Promise.resolve();
    await Promise.resolve();
    expect(root.querySelector('.small-dialog')).toBeNull();
    escape();
    await step();
    expect(root.querySelector('.preset-browser')).toBeNull();
  });

  it('a factory preset has no actions menu', async () => {
    await mount();
    await click(root.querySelector('.preset-name')!);
    expect(root.querySelector('.detail-name')?.textContent).toBe('Default Preset');
    expect(root.querySelector('.actions-button')).toBeNull();
  });

  it('with hover help hidden the Settings button says "Settings" and the knobs have no tooltip', async () => {
    await mount({ hoverHelp: 'hidden' });
    expect(root.querySelector('.settings-button')?.getAttribute('title')).toBe('Settings');
    expect(root.querySelector('.gain-knob')?.hasAttribute('title')).toBe(false);
  });

  it('with hover help shown the knob tooltip has the label, help, knob and gain-match hints', async () => {
    await mount();
    expect(root.querySelector('.gain-knob')?.getAttribute('title')).toBe(
      [
        'Input gain',
        'Level before clipping. Raising it drives the clipper harder.',
        '• Drag up/down or scroll: adjust',
        '• Shift / Ctrl / Cmd + drag or scroll: fine adjust',
        '• Double-click or Alt / Option + click: reset to default',
        '• Right-click or … button: match to measured level',
      ].join('\n'),
    );
  });

  it('monitor buttons toggle the mode', async () => {
    const { device } = await mount();
    await click(root.querySelector('.monitor-button.bypass')!);
    await click(root.querySelector('.monitor-button.bypass')!);
    expect(device.commands('vantrel.set_monitor_mode').map((c) => c.mode)).toEqual(['bypass', 'off']);
  });

  it('the delete dialog confirms with the preset name and deletes', async () => {
    const { device } = await mount();
    await click(root.querySelector('.preset-name')!);
    await click(Array.from(root.querySelectorAll('.preset-item')).find((b) => b.textContent?.includes('My Drums'))!);
    await click(root.querySelector('.actions-button')!);
    await click(byText('Delete'));
    expect(root.querySelector('.small-dialog p')?.textContent).toBe(
      'Delete “My Drums”? This cannot be undone. The current sound stays as it is.',
    );
    await click(root.querySelector('.small-dialog .button.danger')!);
    expect(device.commands('vantrel.delete_user_preset')).toEqual([
      { type: 'vantrel.delete_user_preset', preset_id: 'user:1', offset: 9, limit: 0 },
    ]);
  });

  it('the meter display menu sets the scale and the custom reference dialog applies a value', async () => {
    const { device } = await mount();
    await click(
      root.querySelector('.level-strip.input .meter-menu-button') ?? root.querySelector('.strip-meter-area')!,
    );
    if (!root.querySelector('.menu')) {
      await step(() => {
        root
          .querySelector('.strip-meter-area')!
          .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 200 }));
      });
    }
    await click(byText('Loudness (LUFS)'));
    expect(device.commands('vantrel.set_meter_scale')).toEqual([
      { type: 'vantrel.set_meter_scale', meter_scale: 'lufs' },
    ]);
    await step(() => {
      root
        .querySelector('.strip-meter-area')!
        .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 200 }));
    });
    await click(byText('Custom…'));
    const field = root.querySelector<HTMLInputElement>('.reference-field input')!;
    expect(field.value).toBe('-14');
    const apply = (): HTMLButtonElement => root.querySelector<HTMLButtonElement>('.small-dialog .button.primary')!;
    for (const [value, enabled] of [
      ['-40', false],
      ['', false],
      ['-18.5', true],
    ] as const) {
      await step(() => {
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      expect(apply().disabled).toBe(!enabled);
    }
    await click(apply());
    expect(device.commands('vantrel.set_loudness_reference')).toEqual([
      { type: 'vantrel.set_loudness_reference', loudness_reference: -18.5 },
    ]);
  });

  it('the gain-match menu sets the gain as one gesture and resets the maxima', async () => {
    const { device, store } = await mount({ telemetry: 'clipping' });
    store.poller.start();
    await step(() =>
      vi.waitFor(() => expect(store.telemetryStore.getSnapshot()).not.toBeNull(), { timeout: 4000, interval: 10 }),
    );
    store.poller.stop();
    await click(root.querySelector('.level-strip.output .gain-match-button')!);
    const items = Array.from(root.querySelectorAll<HTMLButtonElement>('.menu .menu-item'));
    expect(items.map((i) => i.textContent)).toEqual([
      'Match input',
      '0 dBFS',
      '\u22121 dBFS',
      '\u22123 dBFS',
      '\u22126 dBFS',
      'Match input',
      '\u221214 LUFS (Reference)',
      '\u221216 LUFS',
    ]);
    await click(items[1]);
    const id = device.paramId('Output Gain');
    expect(
      device
        .commands()
        .filter((c) => c.param_id === id)
        .map((c) => c.type),
    ).toEqual(['core.param_edit.begin', 'core.param_edit.value', 'core.param_edit.end']);
    expect(device.commands('vantrel.reset_telemetry_maxima')).toHaveLength(1);
    expect(root.querySelector('.menu')).toBeNull();
  });

  it.each([
    [
      'a partial restored state',
      {
        type: 'vantrel.project_state_restored.v1',
        state: { phase_mode: { value: 'minimum_phase', options: [] }, meter_scale: 'lufs' },
      },
    ],
    [
      'a restored state of the wrong shape',
      {
        type: 'vantrel.project_state_restored.v1',
        state: {
          phase_mode: 'minimum_phase',
          clip_bounds_link: {},
          meter_scale: 'lufs',
          oversampling: null,
          active_preset: { preset_id: 1 },
        },
      },
    ],
    ['a restored event without a state', { type: 'vantrel.project_state_restored.v1' }],
    ['a shown event without a sequence', { type: 'vantrel.editor_shown.v1', sequence: 'x' }],
  ])('reports %s once, ignores it and keeps working', async (_, payload) => {
    const { device, store } = await mount();
    const before = store.getSnapshot().device;
    await step(() => {
      device.emitCustom(payload);
      device.emitCustom(payload);
    });
    // By value: the start-up's active-preset re-read may land meanwhile on a slow machine.
    expect(store.getSnapshot().device).toEqual(before);
    expect(device.log.filter((e) => e.cmd === 'vantrel.log_gui_error').map((e) => e.args.code)).toEqual([
      'gui.internal',
    ]);
    expect(root.querySelector('.notice.error')?.textContent).toContain('An internal error occurred.');
    await click(root.querySelector('.settings-button')!);
    expect(root.querySelector('.settings-panel')).not.toBeNull();
  });

  it('shows notices while About is open', async () => {
    const { device } = await mount();
    await click(root.querySelector('.product-name')!);
    expect(root.querySelector('.about-dialog')).not.toBeNull();
    await step(() => device.backendError('gui.x', 'boom'));
    expect(root.querySelector('.notice.error')?.textContent).toContain('An internal error occurred.');
  });

  it.each([
    ['load', 'vantrel.apply_preset', (s: DeviceStore) => s.applyPreset('bass-density'), 'Could not load the preset.'],
    [
      'load',
      'vantrel.step_active_preset',
      (s: DeviceStore) => s.stepActivePreset('next'),
      'Could not load the preset.',
    ],
    [
      'rename',
      'vantrel.rename_user_preset',
      (s: DeviceStore) => s.renameUserPreset('user:1', 'Kit'),
      'Could not rename the preset.',
    ],
    [
      'delete',
      'vantrel.delete_user_preset',
      (s: DeviceStore) => s.deleteUserPreset('user:1'),
      'Could not delete the preset.',
    ],
    [
      'refresh',
      'vantrel.list_presets',
      (s: DeviceStore) => s.refreshPresetCatalog(),
      'Could not refresh the preset information.',
    ],
    [
      'refresh',
      'vantrel.get_active_preset',
      (s: DeviceStore) => s.refreshPresetCatalog(),
      'Could not refresh the preset information.',
    ],
    [
      'reset',
      'vantrel.reset_telemetry_maxima',
      (s: DeviceStore) => s.resetTelemetryMaxima(),
      'Could not reset the meter values.',
    ],
    [
      'reset',
      'vantrel.reset_integrated_loudness',
      (s: DeviceStore) => s.resetIntegratedLoudness(),
      'Could not reset the meter values.',
    ],
    ['guide', 'vantrel.open_help_document', (s: DeviceStore) => s.openHelpDocument(), 'Could not open the user guide.'],
  ] as const)(
    'a failing command raises the error kind %s (%s), shown and logged',
    async (kind, command, run, message) => {
      const { device, store } = await mount();
      const catalog = store.getSnapshot().device!.presetCatalog;
      device.failNext(command, 'device said no');
      await step(() => run(store));
      expect(store.getSnapshot().error).toEqual({ kind, detail: 'device said no' });
      expect(root.querySelector('.notice.error')?.textContent).toContain(message);
      expect(device.log.filter((e) => e.cmd === 'vantrel.log_gui_error').map((e) => e.args)).toEqual([
        { code: `gui.${kind}`, message: 'device said no' },
      ]);
      if (command !== 'vantrel.get_active_preset') expect(store.getSnapshot().device!.presetCatalog).toBe(catalog);
    },
  );
});
