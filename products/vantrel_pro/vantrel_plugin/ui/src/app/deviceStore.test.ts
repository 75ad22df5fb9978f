import { afterEach, describe, expect, it, vi } from 'vitest';
import { frontendRuntime } from '../bridge/frontendRuntime';
import { installFakeHost, removeFakeHost, settle } from '../test/fakeHost';
import { DeviceStore } from './deviceStore';

// However busy the machine, a wait for what the store does ends when it has done it.
const WAIT = { timeout: 4000, interval: 10 };

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

async function started(config: Record<string, unknown> = {}, languages: string[] = ['en-US']) {
  const device = installFakeHost(config);
  const store = new DeviceStore(undefined, () => languages);
  await store.start();
  store.poller.stop();
  // Let the active-preset re-read that follows start-up finish first (its
  // timer is due before this one).
  await new Promise((r) => setTimeout(r, 200));
  await settle();
  return { device, store };
}

const GETTERS = [
  'get_phase_mode',
  'get_clip_bounds_link',
  'get_oversampling',
  'get_monitor',
  'get_language_settings',
  'get_frame_rate',
  'get_hover_help',
  'get_meter_scale',
  'get_loudness_reference',
  'get_diagnostic_settings',
  'list_presets',
  'get_active_preset',
];

describe('start-up', () => {
  it('reads the runtime context, the parameters and the twelve settings, then subscribes', async () => {
    const context = vi.spyOn(frontendRuntime, 'getFrontendRuntimeContext');
    const { device, store } = await started();
    expect(context).toHaveBeenCalledTimes(1);
    expect(device.log.filter((e) => e.cmd === 'get_frontend_runtime_context')).toHaveLength(1);
    const state = store.getSnapshot().device!;
    expect(state.paramIds.curve).toBe(device.paramId('Curve'));
    expect(state.values.ceiling).toBe(1);
    // get_active_preset is read again 150 ms after start-up.
    for (const g of GETTERS) expect(device.commands(`vantrel.${g}`), g).toHaveLength(g === 'get_active_preset' ? 2 : 1);
    const cmds = device.log.map((e) => e.cmd);
    expect(cmds.indexOf('vantrel.notice_sequence')).toBeLessThan(cmds.indexOf('subscribe_device_events'));
    expect(cmds.indexOf('subscribe_device_events')).toBeLessThan(cmds.indexOf('subscribe_backend_errors'));
    expect(String(device.log.find((e) => e.cmd === 'subscribe_device_events')!.args.channel)).toMatch(
      /^__CHANNEL__:\d+$/,
    );
  });

  it('fails without a listed parameter and sends none of the getters', async () => {
    const { device, store } = await started({ omitParam: 'Curve' });
    expect(store.getSnapshot().device).toBeNull();
    expect(store.getSnapshot().error).toEqual({ kind: 'initialize', detail: 'Vantrel parameters not found: Curve' });
    expect(device.commands('vantrel.get_phase_mode')).toHaveLength(0);
    expect(device.log.filter((e) => e.cmd === 'vantrel.log_gui_error')[0].args).toEqual({
      code: 'gui.initialize',
      message: 'Vantrel parameters not found: Curve',
    });
  });

  it.each([-1, 1.5])('refuses the notice sequence %s', async (sequence) => {
    const { store } = await started({ noticeSequence: sequence });
    expect(store.getSnapshot().error).toEqual({ kind: 'initialize', detail: 'Invalid notice sequence' });
  });

  it('refuses a factory preset without a description', async () => {
    const { store } = await started({ dropDescriptionFor: 'new-factory' });
    expect(store.getSnapshot().error?.detail).toBe(
      'content/presetDescriptions is missing descriptions for factory presets: new-factory',
    );
  });

  it.each([
    ['system', ['ja-JP'], 'ja'],
    ['system', ['pt-BR', 'de-AT'], 'de'],
    ['fr', ['ja'], 'fr'],
    ['zh-Hans', [], 'zh-Hans'],
    ['es', [], 'es'],
    ['en', ['de'], 'en'],
  ])('with language %s and browser %j shows %s', async (language, languages, locale) => {
    const { store } = await started({ language }, languages);
    expect(store.getSnapshot().locale).toBe(locale);
    expect(document.documentElement.lang).toBe(locale);
    expect(document.documentElement.dataset.locale).toBe(locale);
  });
});

describe('events and edits', () => {
  it('ignores parameter events for a key being edited, applies the others', async () => {
    const { device, store } = await started();
    store.beginParamEdit('ceiling');
    device.emitParams([
      { param_id: device.paramId('Ceiling'), value: 0.5 },
      { param_id: device.paramId('Dry/Wet'), value: 0.25 },
    ]);
    await settle();
    expect(store.getSnapshot().device!.values.ceiling).toBe(1);
    expect(store.getSnapshot().device!.values.dryWet).toBe(0.25);
    store.endParamEdit('ceiling');
    await settle();
    device.emitParams([{ param_id: device.paramId('Ceiling'), value: 0.5 }]);
    await settle();
    expect(store.getSnapshot().device!.values.ceiling).toBe(0.5);
  });

  it('switches Inflate on before changing its amount', async () => {
    const { device, store } = await started();
    store.beginParamEdit('inflate');
    store.sendParamValue('inflate', 0.3);
    store.endParamEdit('inflate');
    await settle();
    const enable = device.paramId('Inflate Enable');
    const inflate = device.paramId('Inflate');
    expect(
      device
        .commands()
        .filter((c) => c.type.startsWith('core.param_edit'))
        .map((c) => [c.type, c.param_id, c.value]),
    ).toEqual([
      ['core.param_edit.begin', inflate, undefined],
      ['core.param_edit.begin', enable, undefined],
      ['core.param_edit.value', enable, 1],
      ['core.param_edit.end', enable, undefined],
      ['core.param_edit.value', inflate, 0.3],
      ['core.param_edit.end', inflate, undefined],
    ]);
    expect(store.getSnapshot().device!.values.inflateEnable).toBe(1);
  });

  // Replies slower than the re-read's 150 ms: a read sent at once would reach
  // the plug-in before the change it is meant to follow.
  it.each([
    ['inflateEnable', 1],
    ['ceiling', 0.5],
    ['curve', 0.2],
  ] as const)('reads the active preset after a change of %s, however slow the replies', async (key, value) => {
    const { device, store } = await started();
    device.setLatency(300);
    const from = device.log.length;
    store.setParam(key, value);
    const sent = () =>
      device.log
        .slice(from)
        .filter((e) => e.cmd === 'execute_device_command')
        .map((e) => (e.args.request as { command: { type: string } }).command.type);
    const READ = 'vantrel.get_active_preset';
    await vi.waitFor(() => {
      const end = sent().indexOf('core.param_edit.end');
      expect(end).toBeGreaterThan(0);
      expect(sent().lastIndexOf(READ)).toBeGreaterThan(end);
    }, WAIT);
    // The first read after the change waited for it.
    expect(sent().indexOf(READ)).toBeGreaterThan(sent().lastIndexOf('core.param_edit.value'));
  });

  it('shows a latency notice above the start value while visible, and drops it when shown again', async () => {
    const { device, store } = await started({ noticeSequence: 4 });
    device.emitCustom({ type: 'vantrel.latency_changed.v1', sequence: 4 });
    await settle();
    expect(store.getSnapshot().latencyNotice).toBeNull();
    device.emitCustom({ type: 'vantrel.latency_changed.v1', sequence: 5 });
    await settle();
    expect(store.getSnapshot().latencyNotice).toBe(5);
    device.emitCustom({ type: 'vantrel.editor_shown.v1', sequence: 6 });
    await settle();
    expect(store.getSnapshot().latencyNotice).toBeNull();
    store.poller.stop();
  });

  it('queues the same backend error once and logs each new first error', async () => {
    const { device, store } = await started();
    device.backendError('gui.x', 'same');
    device.backendError('gui.x', 'same');
    device.backendError('gui.y', 'other');
    await settle();
    expect(store.getSnapshot().error).toEqual({ kind: 'internal', detail: 'same' });
    store.dismissError();
    expect(store.getSnapshot().error).toEqual({ kind: 'internal', detail: 'other' });
    store.dismissError();
    expect(store.getSnapshot().error).toBeNull();
    expect(device.log.filter((e) => e.cmd === 'vantrel.log_gui_error').map((e) => e.args.message)).toEqual([
      'same',
      'other',
    ]);
  });

  it('replaces restored project state', async () => {
    const { device, store } = await started();
    device.emitCustom({
      type: 'vantrel.project_state_restored.v1',
      state: {
        phase_mode: { value: 'minimum_phase', options: [] },
        clip_bounds_link: { linked: false },
        meter_scale: 'lufs',
        oversampling: store.getSnapshot().device!.oversampling,
        active_preset: { preset_id: 'bass-density', name: 'Bass Density', dirty: true },
      },
    });
    await settle();
    const s = store.getSnapshot().device!;
    expect([s.phaseMode.value, s.clipBoundsLink.linked, s.meterScale, s.activePreset.preset_id]).toEqual([
      'minimum_phase',
      false,
      'lufs',
      'bass-density',
    ]);
  });

  it('sets monitor mode optimistically, raises setting failures and logs a refused edit', async () => {
    const log = vi.spyOn(frontendRuntime, 'writeToLog');
    const { device, store } = await started();
    const pending = store.setMonitorMode('bypass');
    expect(store.getSnapshot().device!.monitor.mode).toBe('bypass');
    await pending;
    device.failNext('vantrel.set_phase_mode', '[INVALID_ARGUMENT] Unknown phase mode: x');
    await store.setPhaseMode('x');
    expect(store.getSnapshot().error).toEqual({ kind: 'settings', detail: '[INVALID_ARGUMENT] Unknown phase mode: x' });
    expect(store.getSnapshot().device!.phaseMode.value).toBe('linear_phase');
    device.failNext('core.param_edit.begin', '[INTERNAL] refused');
    store.beginParamEdit('ceiling');
    await settle();
    const entry = { level: 'warn', message: 'Parameter edit failed', data: { error: '[INTERNAL] refused' } };
    expect(log.mock.calls).toEqual([[entry]]);
    expect(device.log.filter((e) => e.cmd === 'write_to_log').map((e) => e.args)).toEqual([{ entry }]);
  });

  it('polls telemetry until the editor is hidden', async () => {
    const { device, store } = await started({ telemetry: 'clipping' });
    store.poller.start();
    await vi.waitFor(() => {
      expect(store.telemetryStore.getSnapshot()).not.toBeNull();
      expect(device.commands('vantrel.get_telemetry').length).toBeGreaterThan(1);
    }, WAIT);
    device.emitCustom({ type: 'vantrel.editor_hidden.v1', sequence: 1 });
    await settle();
    const count = device.commands('vantrel.get_telemetry').length;
    await new Promise((r) => setTimeout(r, 100));
    expect(device.commands('vantrel.get_telemetry').length).toBe(count);
    const seqs = device.commands('vantrel.get_telemetry').map((c) => c.after_seq);
    expect(seqs[0]).toBeNull();
    expect(typeof seqs.at(-1)).toBe('number');
  });
});

describe('outcomes told', () => {
  // Each preset action tells its outcome once, with the preset's name; a
  // refused one tells nothing (its error is shown instead).
  const CASES: [string, string, (store: DeviceStore, user: string) => Promise<boolean>, string, string][] = [
    ['save', 'vantrel.save_user_preset', (s) => s.saveUserPreset('Told'), 'presetSaved', 'Told'],
    ['update', 'vantrel.overwrite_user_preset', (s, id) => s.overwriteUserPreset(id), 'presetUpdated', 'Mine'],
    ['rename', 'vantrel.rename_user_preset', (s, id) => s.renameUserPreset(id, 'Other'), 'presetRenamed', 'Other'],
    ['delete', 'vantrel.delete_user_preset', (s, id) => s.deleteUserPreset(id), 'presetDeleted', 'Mine'],
    ['load', 'vantrel.apply_preset', (s, id) => s.applyPreset(id), 'presetLoaded', 'Mine'],
    ['step', 'vantrel.step_active_preset', (s) => s.stepActivePreset('next'), 'presetLoaded', ''],
  ];
  it.each(CASES)('%s tells its outcome once, and nothing when refused', async (_, command, act, key, subject) => {
    const { device, store } = await started();
    await store.saveUserPreset('Mine');
    const id = store.getSnapshot().device!.presetCatalog.presets.find((p) => p.name === 'Mine')!.id;
    const before = store.getSnapshot().announcement!.seq;
    expect(await act(store, id)).toBe(true);
    const told = store.getSnapshot().announcement!;
    expect(told.seq).toBe(before + 1);
    expect(told.key).toBe(key);
    // A step tells the preset it landed on.
    expect(told.subject).toBe(subject || store.getSnapshot().device!.activePreset.name);
    device.failNext(command, '[INTERNAL] refused');
    expect(await act(store, id)).toBe(false);
    expect(store.getSnapshot().announcement!.seq).toBe(before + 1);
  });
});
