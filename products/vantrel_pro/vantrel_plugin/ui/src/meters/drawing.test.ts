import { describe, expect, it } from 'vitest';
import { SIGNAL_COLORS } from '../app/theme';
import { recordingContext } from '../test/canvasStub';
import { GainReductionBallistics } from './ballistics';
import { ClipTraceHistory } from './clipTraceHistory';
import { drawGainReduction, grTarget } from './GainReductionMeter';
import { drawLoudness } from './LoudnessMeter';
import { drawWaveform } from './WaveformCanvas';
import type { TelemetrySnapshot } from '../app/telemetry';

describe('meter drawing', () => {
  it('draws 2 dB of soft reduction above 1 dB of hard', () => {
    const target = grTarget({
      clip_trace: {
        channels: [
          [
            {
              bucket_index: 1,
              gain_reduction_db: 3,
              hard_gain_reduction_db: 1,
              original_db: 0,
              soft_gain_reduction_limit_db: 2,
            },
          ],
          [],
        ],
      },
    } as unknown as TelemetrySnapshot);
    expect(target).toEqual({ peak: 3, soft: 2 });
    const g = new GainReductionBallistics();
    g.setTarget(target, 0);
    g.step(0.016, 0);
    const ctx = recordingContext();
    drawGainReduction(ctx, { width: 20, height: 270, dpr: 1, deviceWidth: 20, deviceHeight: 270 }, g);
    const fills = ctx.calls.filter((c) => c.op === 'fillRect');
    expect(fills.find((c) => c.style === SIGNAL_COLORS.soft.foreground)?.args).toEqual([0, 0, 20, 20]);
    expect(fills.find((c) => c.style === SIGNAL_COLORS.hard.foreground)?.args).toEqual([0, 20, 20, 10]);
  });

  it('draws loudness above the reference in the soft colours', () => {
    const ctx = recordingContext();
    const lufs = { state: 'lufs' as const, lufs: -9 };
    drawLoudness(ctx, 100, 360, { momentary: lufs, short_term: { state: 'unmeasured' }, integrated: lufs }, -18);
    const fills = ctx.calls.filter((c) => c.op === 'fillRect');
    expect(fills.find((c) => c.style === SIGNAL_COLORS.soft.background)?.args).toEqual([17, 90, 16, 90]);
    expect(fills.find((c) => c.style === SIGNAL_COLORS.normal.background)?.args).toEqual([17, 180, 16, 180]);
    expect(fills.some((c) => c.style === SIGNAL_COLORS.normal.foreground)).toBe(false);
    expect(fills.find((c) => c.style === SIGNAL_COLORS.soft.indicator)?.args).toEqual([0, 179, 100, 2]);
  });

  it('colours trace segments by the soft limit and splits them at the crossing', () => {
    const h = new ClipTraceHistory();
    const b = (i: number, gr: number) => ({
      bucket_index: i,
      original_db: -3,
      gain_reduction_db: gr,
      hard_gain_reduction_db: 0,
      soft_gain_reduction_limit_db: 2,
    });
    h.merge(1, [[b(0, 0), b(1, 0), b(2, 1), b(3, 3)]], 0);
    const ctx = recordingContext();
    drawWaveform(ctx, 720, 330, h, 3);
    const strokes = ctx.calls.filter((c) => c.op === 'stroke').map((c) => c.style);
    expect(strokes.slice(6)).toEqual([
      'rgba(212,212,216,0.65)',
      SIGNAL_COLORS.soft.foreground,
      SIGNAL_COLORS.soft.foreground,
      SIGNAL_COLORS.hard.foreground,
    ]);
  });
});
