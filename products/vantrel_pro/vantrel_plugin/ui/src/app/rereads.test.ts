// Reads of a state the page's own changes move, beside those changes when
// the replies are slow, and reads and changes whose replies a reset of the
// browser's link took. Showing the page again reaches every store made in
// this file, so each stops its polling when done.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { frontendRuntime } from '../bridge/frontendRuntime';
import type { ConnectionLoss } from '../bridge/webviewBridge';
import { tellApplied } from '../dialogs/Announcer';
import { installFakeHost, removeFakeHost, settle } from '../test/fakeHost';
import { DeviceStore } from './deviceStore';
import type { PageError } from './errors';
import type { Backend } from './storeCore';

const WAIT = { timeout: 4000, interval: 10 };

let store: DeviceStore | null = null;
afterEach(() => {
  store?.stop();
  store = null;
  removeFakeHost();
  vi.restoreAllMocks();
});

async function started(backend?: Backend) {
  const device = installFakeHost();
  store = new DeviceStore(backend, () => ['en-US']);
  await store.start();
  store.stop();
  // The active-preset re-read that follows start-up is done first.
  await new Promise((r) => setTimeout(r, 200));
  await settle();
  return { device, store };
}

function showAgain(): void {
  Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('reads beside the page changes', () => {
  // The monitor is read anew when the page shows again.
  it.each([
    [
      'made before it, behind a change of a value',
      (s: DeviceStore) => {
        s.setParam('ceiling', 0.5);
        void s.setMonitorMode('delta');
        showAgain();
      },
    ],
    [
      'made after it',
      (s: DeviceStore) => {
        showAgain();
        void s.setMonitorMode('delta');
      },
    ],
  ])('keeps showing a change of the monitor %s when the monitor is read anew', async (_, act) => {
    const { device, store } = await started();
    device.setLatency(300);
    const shown: string[] = [];
    store.subscribe(() => shown.push(store.getSnapshot().device!.monitor.mode));
    act(store);
    await vi.waitFor(() => {
      expect(device.commands('vantrel.get_monitor').length).toBeGreaterThan(0);
      expect(device.state.monitor).toMatchObject({ mode: 'delta' });
    }, WAIT);
    // Every reply in.
    await new Promise((r) => setTimeout(r, 400));
    await settle();
    // Shown at once, and never undone.
    const from = shown.indexOf('delta');
    expect(from).toBeGreaterThanOrEqual(0);
    expect(shown.slice(from)).not.toContain('off');
  });

  it('lists the presets again when a save is taken in while a listing is on its way', async () => {
    const { store } = await started();
    // The listing's replies, read before the save, come after the save's.
    const invoke = frontendRuntime.invoke.bind(frontendRuntime);
    vi.spyOn(frontendRuntime, 'invoke').mockImplementation(async (cmd, args) => {
      const reply = await invoke(cmd, args);
      const command = (args as { request?: { command?: { type?: string } } } | undefined)?.request?.command;
      if (command?.type === 'vantrel.list_presets') await new Promise((r) => setTimeout(r, 300));
      return reply as never;
    });
    const names = () => store.getSnapshot().device!.presetCatalog.presets.map((p) => p.name);
    const listed = store.refreshPresetCatalog();
    await settle();
    expect(await store.saveUserPreset('Mine')).toBe(true);
    expect(names()).toContain('Mine');
    expect(await listed).toBe(true);
    expect(names()).toContain('Mine');
  });
});

type Command = { type?: string; limit?: number };
const commandOf = (args?: Record<string, unknown>): Command =>
  ((args as { request?: { command?: Command } } | undefined)?.request?.command ?? {}) as Command;

/**
 * The browser road over the fake host, as the bridge's bootstrap keeps it:
 * a held command reaches the plug-in and its reply waits; when the link
 * drops, every invoke waiting is rejected and those made while it is down
 * are refused; it comes back when the bootstrap has opened it again.
 */
function browserLink() {
  const closed = () => new Error('GUI bridge connection closed');
  let holds: (c: Command) => boolean = () => false;
  let held: (() => void)[] = [];
  let down = false;
  let lost: ((loss: ConnectionLoss) => void) | null = null;
  let restored: (() => void) | undefined;
  const backend: Backend = {
    invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
      if (down) return Promise.reject(closed());
      const reply = frontendRuntime.invoke<T>(cmd, args);
      if (!holds(commandOf(args))) return reply;
      reply.catch(() => {});
      return new Promise<T>((_, reject) => held.push(() => reject(closed())));
    },
    createChannel: (onMessage) => frontendRuntime.createChannel(onMessage),
    writeToLog: (entry) => frontendRuntime.writeToLog(entry),
    getFrontendRuntimeContext: () => frontendRuntime.getFrontendRuntimeContext(),
    onConnectionLost(onLost, onRestored) {
      lost = onLost;
      restored = onRestored;
      return () => {};
    },
  };
  return {
    backend,
    isDown: () => down,
    held: () => held.length,
    /** From now on, the replies to the commands `which` picks wait for the link to drop. */
    hold(which: (c: Command) => boolean) {
      holds = which;
    },
    drop() {
      down = true;
      holds = () => false;
      const waiting = held;
      held = [];
      for (const reject of waiting) reject();
      lost?.({ code: 1006, reason: '', message: 'GUI bridge connection closed' });
    },
    back() {
      down = false;
      restored?.();
    },
  };
}

const types =
  (...names: string[]) =>
  (c: Command): boolean =>
    names.includes(c.type ?? '');
type Link = ReturnType<typeof browserLink>;
const LOST_REPLY = 'The link to the plugin was lost before it answered, and the change is not in its state.';

/** The store on a browser link, with every error it raised (and whether the link was down then) and every outcome it told. */
async function onLink() {
  const link = browserLink();
  const { store } = await started(link.backend);
  const raised: (PageError & { down: boolean })[] = [];
  const told: string[] = [];
  let seq = store.getSnapshot().announcement?.seq ?? 0;
  store.subscribe(() => {
    const { error, announcement } = store.getSnapshot();
    if (error && !raised.some((r) => r.kind === error.kind && r.detail === error.detail))
      raised.push({ ...error, down: link.isDown() });
    if (announcement && announcement.seq !== seq) {
      seq = announcement.seq;
      told.push(announcement.key);
    }
  });
  const back = async () => {
    link.back();
    await vi.waitFor(() => expect(told).toContain('linkBack'), WAIT);
    // The catalog, the active preset and the outcomes after the state.
    await new Promise((r) => setTimeout(r, 300));
    await settle();
  };
  // Drops the link with what `act` sent still unanswered: nothing is raised
  // while it is down; once it is back, what was told and raised.
  const across = async (end: { told: string[]; error: object | null }) => {
    link.drop();
    await settle();
    expect(raised).toEqual([]);
    await back();
    expect(told).toEqual(end.told);
    expect(raised).toEqual(end.error ? [end.error] : []);
  };
  return { link, store, raised, told, back, across };
}

describe('reads whose replies a link reset took', () => {
  // Reads the page makes of its own accord or for a user's action, each
  // with its reply held when the link drops; once the link is back the
  // state is read anew and each action is told as it turned out.
  it.each([
    [
      "the preset browser's listing, beside a save",
      async (s: DeviceStore, link: Link) => {
        link.hold(types('vantrel.list_presets', 'vantrel.save_user_preset'));
        void s.refreshPresetCatalog();
        void s.saveUserPreset('Held');
        await vi.waitFor(() => expect(link.held()).toBe(2), WAIT);
      },
      { told: ['linkBack', 'presetSaved'], error: null, listed: true },
    ],
    [
      'the monitor read anew as the page shows again',
      async (_: DeviceStore, link: Link) => {
        link.hold(types('vantrel.get_monitor'));
        showAgain();
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
      },
      { told: ['linkBack'], error: null, listed: false },
    ],
    [
      'the list read before saving a name whose save was lost',
      async (s: DeviceStore, link: Link, back: () => Promise<void>) => {
        link.hold(types('vantrel.save_user_preset'));
        void s.saveUserPreset('Held');
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
        link.drop();
        await back();
        link.hold(types('vantrel.list_presets'));
        void s.saveUserPreset('Held');
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
      },
      // The first save was made; the second never reached the plug-in.
      {
        told: ['linkBack', 'presetSaved', 'linkBack'],
        error: { kind: 'save', detail: LOST_REPLY, down: false },
        listed: true,
      },
    ],
    [
      'a load of the active preset, which the plug-in made',
      async (s: DeviceStore, link: Link) => {
        link.hold(types('vantrel.apply_preset'));
        void s.applyPreset(s.getSnapshot().device!.activePreset.preset_id);
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
      },
      { told: ['linkBack', 'presetLoaded'], error: null, listed: false },
    ],
  ])('%s: nothing fails while the link is down, and once it is back', async (_, act, end) => {
    const { link, store, back, across } = await onLink();
    await act(store, link, back);
    await across(end);
    const names = store.getSnapshot().device!.presetCatalog.presets.map((p) => p.name);
    expect(names.includes('Held')).toBe(end.listed);
  });

  // A change of a user preset (made before, its reply in hand), its own reply
  // lost: made by the plug-in, or sent while the link was already down.
  const userChanges: [string, string, (s: DeviceStore, id: string) => Promise<boolean>, string, string][] = [
    ['a rename', 'vantrel.rename_user_preset', (s, id) => s.renameUserPreset(id, 'Renamed'), 'presetRenamed', 'rename'],
    ['a delete', 'vantrel.delete_user_preset', (s, id) => s.deleteUserPreset(id), 'presetDeleted', 'delete'],
    ['an update', 'vantrel.overwrite_user_preset', (s, id) => s.overwriteUserPreset(id), 'presetUpdated', 'save'],
  ];
  it.each(userChanges)('tells %s as it turned out once the link is back', async (_, type, change, key, kind) => {
    const { link, store, raised, told, back } = await onLink();
    const made = async (name: string) => {
      expect(await store.saveUserPreset(name)).toBe(true);
      await settle();
      return store.getSnapshot().device!.presetCatalog.presets.find((p) => p.name === name)!.id;
    };
    // Made: the reply alone is lost.
    const first = await made('Mine');
    link.hold(types(type));
    void change(store, first);
    await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
    link.drop();
    await settle();
    await back();
    expect(told.slice(-1)).toEqual([key]);
    expect(raised).toEqual([]);
    // Never sent: the link was down. Another preset is the active one.
    const second = await made('Other');
    await made('Active');
    link.drop();
    await settle();
    void change(store, second);
    await settle();
    expect(raised).toEqual([]);
    await back();
    expect(told.slice(-1)).toEqual(['linkBack']);
    expect(raised).toEqual([{ kind, detail: LOST_REPLY, down: false }]);
  });

  it("tells a lost save's outcome once the link is back for good when it drops again while the list is read", async () => {
    const { link, store, raised, told, back } = await onLink();
    link.hold(types('vantrel.save_user_preset'));
    void store.saveUserPreset('Held');
    await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
    link.drop();
    // The listing after the state read anew (not the state's first window).
    link.hold((c) => c.type === 'vantrel.list_presets' && c.limit !== 100);
    link.back();
    await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
    link.drop();
    await settle();
    expect(raised).toEqual([]);
    expect(told).toEqual(['linkBack']);
    await back();
    expect(told).toEqual(['linkBack', 'linkBack', 'presetSaved']);
    expect(raised).toEqual([]);
  });
});

describe('changes whose replies a link reset took', () => {
  // Settings and parameter edits, each with its reply held (or waiting
  // behind one held) when the link drops. A setting is told as it turned out
  // from the state read once the link is back, as the screens tell it; an
  // edit tells nothing, and the values read then show what the plug-in holds.
  const applied = (s: DeviceStore, change: Promise<boolean>) => tellApplied(s, 'Setting', change);
  it.each([
    [
      'a setting the plug-in took',
      async (s: DeviceStore, link: Link) => {
        link.hold(types('vantrel.set_monitor_mode'));
        applied(s, s.setMonitorMode('delta'));
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
      },
      { told: ['linkBack', 'settingApplied'], error: null, state: { monitor: 'delta', meterScale: 'dbfs' } },
    ],
    [
      'a setting sent behind a lost one, which never went',
      async (s: DeviceStore, link: Link) => {
        link.hold(types('vantrel.set_monitor_mode'));
        applied(s, s.setMonitorMode('delta'));
        applied(s, s.setMeterScale('lufs'));
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
      },
      {
        told: ['linkBack', 'settingApplied'],
        error: { kind: 'settings', detail: LOST_REPLY, down: false },
        state: { monitor: 'delta', meterScale: 'dbfs' },
      },
    ],
    [
      'two choices of one setting, the last never sent: only the last is told',
      async (s: DeviceStore, link: Link) => {
        link.hold(types('vantrel.set_monitor_mode'));
        applied(s, s.setMonitorMode('delta'));
        applied(s, s.setMonitorMode('bypass'));
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
      },
      {
        told: ['linkBack'],
        error: { kind: 'settings', detail: LOST_REPLY, down: false },
        state: { monitor: 'delta', meterScale: 'dbfs' },
      },
    ],
    [
      'a parameter edit whose value reached the plug-in, its end never sent',
      async (s: DeviceStore, link: Link) => {
        link.hold(types('core.param_edit.value'));
        s.setParam('ceiling', 0.25);
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
      },
      { told: ['linkBack'], error: null, state: { monitor: 'off', meterScale: 'dbfs', ceiling: 0.25 } },
    ],
    [
      'a parameter edit whose begin was lost, its value never sent',
      async (s: DeviceStore, link: Link) => {
        link.hold(types('core.param_edit.begin'));
        s.setParam('ceiling', 0.25);
        await vi.waitFor(() => expect(link.held()).toBe(1), WAIT);
      },
      { told: ['linkBack'], error: null, state: { monitor: 'off', meterScale: 'dbfs', ceiling: 'before' } },
    ],
  ])('%s: nothing fails while the link is down, and once it is back', async (_, act, end) => {
    const { link, store, across } = await onLink();
    const before = store.getSnapshot().device!.values.ceiling;
    await act(store, link);
    await across(end);
    const d = store.getSnapshot().device!;
    expect({ monitor: d.monitor.mode, meterScale: d.meterScale }).toEqual({
      monitor: end.state.monitor,
      meterScale: end.state.meterScale,
    });
    if ('ceiling' in end.state) expect(d.values.ceiling).toBe(end.state.ceiling === 'before' ? before : 0.25);
  });

  // The plug-in's own refusals while the link is up are shown as ever.
  it.each([
    ['a setting', 'vantrel.set_meter_scale', (s: DeviceStore) => void s.setMeterScale('lufs'), '[INTERNAL] refused'],
    [
      'a parameter edit',
      'core.param_edit.value',
      (s: DeviceStore) => s.setParam('ceiling', 0.25),
      'Parameter edit failed',
    ],
  ])('%s the plug-in refuses is shown as failed', async (_, command, act, detail) => {
    const { device, store } = await started();
    device.failNext(command, '[INTERNAL] refused');
    act(store);
    await vi.waitFor(() => expect(store.getSnapshot().error).toEqual({ kind: 'settings', detail }), WAIT);
  });
});
