import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LevelChannel, TelemetrySnapshot } from '../app/telemetry';
import { levelFill } from '../meters/LevelMeter';
import { recordingContext, type Call } from '../test/canvasStub';
import { mountApp, step, unmountApp } from '../test/mountApp';

const METER_HEIGHT = 270;

/** Animation frames, canvases and the meter box under the test's control. */
function stubFramesAndCanvases() {
  const frames: Array<(t: number) => void> = [];
  vi.stubGlobal('requestAnimationFrame', (cb: (t: number) => void) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  const contexts = new Map<HTMLCanvasElement, ReturnType<typeof recordingContext>>();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, recordingContext());
    return contexts.get(this)!;
  } as unknown as HTMLCanvasElement['getContext']);
  const realRect = HTMLElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    return this.matches('.level-meter, .level-meter > canvas')
      ? new DOMRect(0, 0, 100, METER_HEIGHT)
      : realRect.call(this);
  });
  let time = performance.now();
  const run = (count: number): void => {
    for (let i = 0; i < count; i++) {
      time += 1000 / 60;
      for (const cb of frames.splice(0)) cb(time);
    }
  };
  /** The height of the first channel's peak bar in the latest drawing of the OUT strip. */
  const drawnPeak = (root: HTMLElement): number => {
    const canvas = root.querySelector<HTMLCanvasElement>('.level-strip.output .level-meter canvas');
    const calls: Call[] = canvas ? (contexts.get(canvas)?.calls ?? []) : [];
    const latest = calls.slice(calls.map((c) => c.op).lastIndexOf('clearRect'));
    const bars = latest.filter((c) => c.op === 'fillRect' && c.style === 'gradient');
    if (!bars.length) throw new Error('the OUT bars were not drawn');
    return bars[0].args[3];
  };
  return { run, drawnPeak };
}

const levels = (peak: number | null, rms: number | null): LevelChannel => ({
  peak_db: peak,
  rms_db: rms,
  max_peak_db: peak,
  max_rms_db: rms,
});
const snapshot = (peak: number | null, rms: number | null) =>
  ({
    seq: 1,
    processing: { state: 'active', session_id: 1 },
    input: { channels: [levels(peak, rms), levels(peak, rms)] },
    output: { channels: [levels(peak, rms), levels(peak, rms)] },
    gain_reduction: { max_db: 0 },
    clip_trace: { channels: [[], []] },
    monitor: { loudness_match_db: null },
  }) as unknown as TelemetrySnapshot;

afterEach(() => {
  unmountApp();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('level strips', () => {
  it('keep the level ballistics running while the loudness scale is shown', async () => {
    const { run, drawnPeak } = stubFramesAndCanvases();
    const { store, root } = await mountApp();
    await step(() => store.telemetryStore.setTelemetry(snapshot(-3, -9)));
    run(6);
    expect(drawnPeak(root)).toBeCloseTo(levelFill(-3) * METER_HEIGHT, 6);

    await step(() => store.setMeterScale('lufs'));
    expect(root.querySelector('.level-meter')).toBeNull();
    // The signal stops while the loudness bars are shown: 1.5 s of frames,
    // enough for the level bars to fall from -3 dB to the floor.
    await step(() => store.telemetryStore.setTelemetry(snapshot(-120, -120)));
    run(90);

    await step(() => store.setMeterScale('dbfs'));
    run(1);
    expect(drawnPeak(root)).toBe(0);
  });
});
