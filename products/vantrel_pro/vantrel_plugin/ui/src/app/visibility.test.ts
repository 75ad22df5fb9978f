// The store listens to the document for the page's whole life, so this file
// starts exactly one page.
import { afterAll, describe, expect, it } from 'vitest';
import type { FakeDevice } from '../test/fakeHost';
import { mountApp, step, unmountApp } from '../test/mountApp';
import type { DeviceStore } from './deviceStore';

afterAll(unmountApp);

function setVisibility(state: 'hidden' | 'visible'): void {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

interface Step {
  what: string;
  run(device: FakeDevice): void;
  notice: number | null;
  monitorReads: number;
  monitorMode: string;
  error: { kind: string; detail: string } | null;
}

// Each step starts where the one before it ended; monitorReads counts the
// "vantrel.get_monitor" re-reads since start-up.
const STEPS: Step[] = [
  {
    what: 'a latency change while visible shows the notice',
    run: (d) => d.emitCustom({ type: 'vantrel.latency_changed.v1', sequence: 5 }),
    notice: 5,
    monitorReads: 0,
    monitorMode: 'off',
    error: null,
  },
  {
    what: 'hiding the document drops the notice and reads nothing',
    run: () => setVisibility('hidden'),
    notice: null,
    monitorReads: 0,
    monitorMode: 'off',
    error: null,
  },
  {
    what: 'a latency change while hidden shows no notice',
    run: (d) => d.emitCustom({ type: 'vantrel.latency_changed.v1', sequence: 6 }),
    notice: null,
    monitorReads: 0,
    monitorMode: 'off',
    error: null,
  },
  {
    what: 'showing it again re-reads the monitor, changed meanwhile by the host',
    run: (d) => {
      d.state.monitor = { mode: 'bypass', loudness_match: true };
      setVisibility('visible');
    },
    notice: null,
    monitorReads: 1,
    monitorMode: 'bypass',
    error: null,
  },
  {
    what: 'a failing re-read keeps the last monitor and raises a settings error',
    run: (d) => {
      setVisibility('hidden');
      d.state.monitor = { mode: 'delta', loudness_match: true };
      d.failNext('vantrel.get_monitor', 'monitor unreadable');
      setVisibility('visible');
    },
    notice: null,
    monitorReads: 2,
    monitorMode: 'bypass',
    error: { kind: 'settings', detail: 'monitor unreadable' },
  },
];

describe('document visibility', () => {
  it('drops the latency notice when hidden and re-reads the monitor when shown', async () => {
    const { device, store } = await mountApp();
    const monitorReads = (): number => device.commands('vantrel.get_monitor').length - 1;
    const seen = (s: DeviceStore) => ({
      notice: s.getSnapshot().latencyNotice,
      monitorReads: monitorReads(),
      monitorMode: s.getSnapshot().device!.monitor.mode,
      error: s.getSnapshot().error,
    });
    for (const s of STEPS) {
      await step(() => s.run(device));
      expect(seen(store), s.what).toEqual({
        notice: s.notice,
        monitorReads: s.monitorReads,
        monitorMode: s.monitorMode,
        error: s.error,
      });
    }
  });
});
