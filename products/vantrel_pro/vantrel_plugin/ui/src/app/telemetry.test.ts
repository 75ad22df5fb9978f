import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  TelemetryPoller,
  TelemetryStore,
  sanitizeSnapshot,
  type TelemetryReply,
  type TelemetrySnapshot,
} from './telemetry';

const snap = (seq: number, state = 'active'): TelemetrySnapshot =>
  ({
    seq,
    processing: { state, session_id: 1 },
    loudness: { input: { momentary: { state: 'lufs', lufs: NaN } }, output: {} },
  }) as unknown as TelemetrySnapshot;

describe('TelemetryStore', () => {
  it('gives the snapshot for 500 ms, then none, and tells the status', () => {
    let now = 1000;
    const store = new TelemetryStore(() => now);
    expect(store.getStatus()).toBe('inactive');
    store.setTelemetry(snap(1, 'bypassed'));
    expect(store.getSnapshot()?.seq).toBe(1);
    expect(store.getStatus()).toBe('bypassed');
    store.setTelemetry(snap(2, 'running'));
    expect(store.getStatus()).toBe('active');
    now += 501;
    expect(store.getSnapshot()).toBeNull();
    expect(store.getStatus()).toBe('inactive');
  });

  it('reads a non-finite "lufs" loudness as unmeasured', () => {
    expect(sanitizeSnapshot(snap(1)).loudness.input.momentary).toEqual({ state: 'unmeasured' });
  });
});

describe('TelemetryPoller', () => {
  afterEach(() => vi.useRealTimers());
  function poller(replies: Array<TelemetryReply | Error>) {
    const asked: Array<number | null> = [];
    const errors: string[] = [];
    const store = new TelemetryStore();
    const p = new TelemetryPoller(
      async (after) => {
        asked.push(after);
        const r = replies.shift() ?? { visible: true, telemetry: null };
        if (r instanceof Error) throw r;
        return r;
      },
      store,
      (e) => errors.push(e),
      () => Date.now(),
    );
    return { p, asked, errors, store };
  }

  it('names the last sequence received and polls about 30 times a second', async () => {
    vi.useFakeTimers();
    const { p, asked, store } = poller([
      { visible: true, telemetry: snap(5) },
      { visible: true, telemetry: null },
      { visible: true, telemetry: snap(9) },
    ]);
    p.start();
    await vi.advanceTimersByTimeAsync(200);
    expect(store.getSnapshot()?.seq).toBe(9);
    await vi.advanceTimersByTimeAsync(800);
    p.stop();
    expect(asked.slice(0, 4)).toEqual([null, 5, 5, 9]);
    expect(asked.length).toBeGreaterThanOrEqual(30);
    expect(asked.length).toBeLessThanOrEqual(31);
  });

  it('stops on a reply that says not visible', async () => {
    vi.useFakeTimers();
    const { p, asked } = poller([{ visible: false, telemetry: null }]);
    p.start();
    await vi.advanceTimersByTimeAsync(100);
    expect(asked).toEqual([null]);
    expect(p.isRunning).toBe(false);
  });

  it('raises one error per run of failures', async () => {
    vi.useFakeTimers();
    const { p, errors } = poller([new Error('a'), new Error('b'), { visible: true, telemetry: null }, new Error('c')]);
    p.start();
    await vi.advanceTimersByTimeAsync(140);
    p.stop();
    expect(errors).toEqual(['a', 'c']);
  });
});
