// Page-side costs: the edit queue under a fast drag, and merging telemetry
// into the clip-trace history.
import { bench, describe } from 'vitest';
import type { ClipTraceBucket } from './telemetry';
import { ParamEditQueue } from './paramEditQueue';
import { ClipTraceHistory } from '../meters/clipTraceHistory';

describe('ParamEditQueue', () => {
  bench('fast drag: 1000 values on two parameters, replies after each microtask', async () => {
    const queue = new ParamEditQueue(
      () => Promise.resolve({ ok: true }),
      () => {},
    );
    queue.begin(1);
    queue.begin(2);
    for (let i = 0; i < 1000; i++) {
      void queue.value(1, i / 1000);
      void queue.value(2, 1 - i / 1000);
      if (i % 16 === 15) await Promise.resolve();
    }
    queue.end(1);
    queue.end(2);
    await queue.idle();
  });
});

function frame(first: number, count: number): ClipTraceBucket[][] {
  const ch = (scale: number) =>
    Array.from({ length: count }, (_, i) => ({
      bucket_index: first + i,
      original_db: -6 + Math.sin((first + i) / 9) * 4,
      gain_reduction_db: Math.max(0, Math.sin((first + i) / 7) * 5 * scale),
      hard_gain_reduction_db: 0.5 * scale,
      soft_gain_reduction_limit_db: 3,
    }));
  return [ch(1), ch(0.8)];
}

describe('ClipTraceHistory', () => {
  const frames = Array.from({ length: 300 }, (_, i) => frame(i * 4, 4));
  bench('merge 300 telemetry frames of 4 buckets x 2 channels', () => {
    const h = new ClipTraceHistory();
    frames.forEach((f, i) => h.merge(1, f, i * 33));
  });
  const big = frame(0, 752);
  bench('merge one full 752-bucket history', () => {
    new ClipTraceHistory().merge(1, big, 0);
  });
});
