import { describe, expect, it } from 'vitest';
import { FLOOR_DB, GainReductionBallistics, LevelBallistics } from './ballistics';
import { CAPACITY, ClipTraceHistory, mergeChannels } from './clipTraceHistory';
import { FramePacer, RefreshEstimator, nextDivisor, setFrameRateTarget, type FrameScheduler } from './framePacer';
import type { ClipTraceBucket } from '../app/telemetry';

const bucket = (i: number, gr = 0, hard = 0, original = -10, limit = 3): ClipTraceBucket => ({
  bucket_index: i,
  original_db: original,
  gain_reduction_db: gr,
  hard_gain_reduction_db: hard,
  soft_gain_reduction_limit_db: limit,
});

describe('FramePacer', () => {
  it.each([
    [144, 60, 2],
    [144, 30, 5],
    [60, 60, 1],
    [60, 30, 2],
    [120, 30, 4],
  ])('at %i Hz and %i fps draws every %i-th frame', (hz, fps, n) => {
    expect(nextDivisor(null, hz, fps)).toBe(n);
  });

  it('keeps its divisor within the hysteresis band', () => {
    expect(nextDivisor(2, 150, 60)).toBe(2);
    expect(nextDivisor(2, 153.1, 60)).toBe(3);
    expect(nextDivisor(2, 88, 60)).toBe(2);
    expect(nextDivisor(2, 86.9, 60)).toBe(1);
  });

  it('estimates the refresh rate from 32 intervals without the outliers', () => {
    const e = new RefreshEstimator();
    for (let i = 0; i < 28; i++) e.add(1000 / 144);
    for (const x of [1, 2, 40, 50]) e.add(x);
    expect(Math.round(e.rate)).toBe(144);
  });

  it('settles on every 2nd frame at 144 Hz for 60 fps, and stops when the picture is still', () => {
    setFrameRateTarget(60);
    const queue: Array<(t: number) => void> = [];
    const scheduler: FrameScheduler = { request: (cb) => queue.push(cb), cancel: () => {} };
    const draws: number[] = [];
    let keep = true;
    const pacer = new FramePacer((t) => (draws.push(t), keep), scheduler);
    pacer.invalidate();
    let t = 0;
    for (let i = 0; i < 200 && queue.length; i++) {
      queue.shift()!((t += 1000 / 144));
    }
    const gaps = draws.slice(-10).map((d, i, a) => (i ? Math.round(((d - a[i - 1]) * 144) / 1000) : 2));
    expect(new Set(gaps)).toEqual(new Set([2]));
    keep = false;
    for (let i = 0; i < 4 && queue.length; i++) queue.shift()!((t += 1000 / 144));
    expect(queue).toHaveLength(0);
    expect(pacer.running).toBe(false);
    pacer.dispose();
    setFrameRateTarget(30);
  });
});

describe('level ballistics', () => {
  it('falls from -3 dB to the floor in 1 s while the hold stays 1.5 s, then falls at 24 dB/s', () => {
    const b = new LevelBallistics();
    b.setTargets({ peak: -3, rms: -9 }, 0);
    b.step(0, 0);
    expect(b.peak).toBe(-3);
    b.setTargets({ peak: -Infinity, rms: -Infinity }, 10);
    let t = 10;
    for (let i = 0; i < 20; i++) b.step(0.05, (t += 50));
    expect(b.peak).toBeCloseTo(FLOOR_DB, 6);
    expect(b.hold).toBe(-3);
    for (let i = 0; i < 10; i++) b.step(0.05, (t += 50));
    expect(b.hold).toBeLessThan(-3);
    expect(b.hold).toBeCloseTo(-3 - 24 * 0.05 * 1, 5);
  });

  it('settles at the floor under a level that moves below it, and a new level there moves nothing', () => {
    const b = new LevelBallistics();
    b.setTargets({ peak: -3, rms: -9 }, 0);
    b.step(0, 0);
    b.setTargets({ peak: -60.1, rms: -63.2 }, 10);
    let t = 10;
    let moving = true;
    for (let i = 0; i < 100 && moving; i++) moving = b.step(0.05, (t += 50));
    expect([moving, b.peak, b.rms, b.hold]).toEqual([false, FLOOR_DB, FLOOR_DB, FLOOR_DB]);
    expect(b.setTargets({ peak: -59.7, rms: -62.9 }, t)).toBe(false);
    expect(b.setTargets({ peak: -26.5, rms: -62.9 }, t)).toBe(true);
  });

  it('resets the hold to the floor when the target goes missing, and to the peak on the reset signal', () => {
    const b = new LevelBallistics();
    b.setTargets({ peak: -1, rms: -5 }, 0);
    b.step(0, 0);
    b.resetHold();
    expect(b.hold).toBe(b.peak);
    b.setTargets({ peak: null, rms: null }, 1);
    expect(b.hold).toBe(FLOOR_DB);
  });
});

describe('gain-reduction ballistics', () => {
  it('draws 2 dB of soft above 1 dB of hard and falls at 13.5 dB/s with a 1.5 s hold', () => {
    const g = new GainReductionBallistics();
    g.setTarget({ peak: 3, soft: 2 }, 0);
    g.step(0.016, 0);
    expect([g.peak, g.soft, g.hard]).toEqual([3, 2, 1]);
    g.setTarget({ peak: 0, soft: 0 }, 10);
    g.step(0.08, 90);
    expect(g.peak).toBeCloseTo(3 - 13.5 * 0.08, 6);
    expect(g.hold).toBe(3);
    let t = 90;
    for (let i = 0; i < 17; i++) g.step(0.08, (t += 80));
    expect(g.hold).toBe(3);
    for (let i = 0; i < 10; i++) g.step(0.08, (t += 80));
    expect(g.hold).toBeLessThan(3);
  });
});

describe('ClipTraceHistory', () => {
  it('merges channels by bucket: the larger original, the reduction of the larger one', () => {
    expect(mergeChannels([[bucket(1, 2, 0, -5)], [bucket(1, 3, 1, -8, 2), bucket(0, 1)]])).toEqual([
      { bucketIndex: 0, originalDb: -10, gainReductionDb: 1, hardGainReductionDb: 0, softGainReductionLimitDb: 3 },
      { bucketIndex: 1, originalDb: -5, gainReductionDb: 3, hardGainReductionDb: 1, softGainReductionLimitDb: 2 },
    ]);
  });

  it('appends only newer buckets, keeps 752 points and empties on a new session', () => {
    const h = new ClipTraceHistory();
    h.merge(1, [Array.from({ length: 800 }, (_, i) => bucket(i, i % 3))], 0);
    expect(h.points).toHaveLength(CAPACITY);
    expect(h.points[0].bucketIndex).toBe(800 - CAPACITY);
    expect(h.merge(1, [[bucket(10), bucket(799)]], 10)).toBe(false);
    h.merge(2, [[bucket(5)]], 20);
    expect(h.points.map((p) => p.bucketIndex)).toEqual([5]);
  });

  it('jumps to 6 buckets behind after a gap and scrolls at 120 buckets per second', () => {
    const h = new ClipTraceHistory();
    h.merge(1, [[bucket(0), bucket(1)]], 0);
    expect(h.position).toBe(-5);
    h.merge(1, [Array.from({ length: 20 }, (_, i) => bucket(100 + i))], 1000);
    expect(h.position).toBe(113);
    expect(h.scroll(1000 + 50)).toBeCloseTo(119, 6);
    expect(h.scroll(1000 + 500)).toBe(119);
    expect(h.animating).toBe(false);
  });

  it('stops animating once all 752 points are identical', () => {
    const h = new ClipTraceHistory();
    h.merge(1, [Array.from({ length: CAPACITY + 10 }, (_, i) => bucket(i, 0, 0, -90))], 0);
    h.position = h.newest - 10;
    expect(h.animating).toBe(false);
  });
});
