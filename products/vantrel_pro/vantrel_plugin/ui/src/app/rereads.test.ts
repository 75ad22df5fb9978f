// Reads of a state the page's own changes move, beside those changes when
// the replies are slow. Showing the page again reaches every store made in
// this file, so each stops its polling when done.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { frontendRuntime } from '../bridge/frontendRuntime';
import { installFakeHost, removeFakeHost, settle } from '../test/fakeHost';
import { DeviceStore } from './deviceStore';

const WAIT = { timeout: 4000, interval: 10 };

let store: DeviceStore | null = null;
afterEach(() => {
  store?.stop();
  store = null;
  removeFakeHost();
  vi.restoreAllMocks();
});

async function started() {
  const device = installFakeHost();
  store = new DeviceStore(undefined, () => ['en-US']);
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
