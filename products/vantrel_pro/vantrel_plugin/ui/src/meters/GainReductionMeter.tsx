// The 20 px gain-reduction meter beside the waveform: soft part over hard
// part from the top, falling at 13.5 dB/s, with a 1.5 s hold.
import { useRef } from 'preact/hooks';
import type { TelemetrySnapshot } from '../app/telemetry';
import { SIGNAL_COLORS } from '../app/theme';
import { frameDt, GainReductionBallistics, type GrTarget } from './ballistics';
import { prepareCanvas, useCanvasSize, usePacedMeter, type CanvasSize } from './hooks';

const MARKS = [6, 12, 18, 24];

export function grTarget(snapshot: TelemetrySnapshot | null): GrTarget | null {
  if (!snapshot) return null;
  let best: { gr: number; hard: number } | null = null;
  for (const channel of snapshot.clip_trace?.channels ?? []) {
    for (const b of channel ?? []) {
      if (
        !best ||
        b.gain_reduction_db > best.gr ||
        (b.gain_reduction_db === best.gr && b.hard_gain_reduction_db > best.hard)
      ) {
        best = { gr: b.gain_reduction_db, hard: b.hard_gain_reduction_db };
      }
    }
  }
  if (!best) return { peak: 0, soft: 0 };
  const hard = Math.max(0, Math.min(best.gr, best.hard));
  return { peak: best.gr, soft: best.gr - hard };
}

export function drawGainReduction(ctx: CanvasRenderingContext2D, size: CanvasSize, gr: GainReductionBallistics): void {
  const { width, height } = size;
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = 'rgba(0,0,0,0.35)';
  ctx.fillRect(0, 0, width, height);
  const softH = (Math.max(0, gr.soft) / 27) * height;
  const peakH = (Math.max(0, gr.peak) / 27) * height;
  ctx.fillStyle = SIGNAL_COLORS.soft.foreground;
  ctx.fillRect(0, 0, width, softH);
  ctx.fillStyle = SIGNAL_COLORS.hard.foreground;
  ctx.fillRect(0, softH, width, Math.max(0, peakH - softH));
  if (gr.hold > 0.001) {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, Math.min(height - 2, (gr.hold / 27) * height) - 1, width, 2);
  }
}

export function GainReductionMeter() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(canvas);
  const ballistics = useRef(new GainReductionBallistics()).current;

  usePacedMeter(() => {
    if (!size) return null;
    let last: number | null = null;
    return {
      update: (snapshot) => ballistics.setTarget(grTarget(snapshot), performance.now()),
      frame: (t) => {
        const dt = last === null ? 0 : frameDt((t - last) / 1000);
        last = t;
        const moving = ballistics.step(dt, t);
        const ctx = prepareCanvas(canvas.current!, size);
        if (ctx) drawGainReduction(ctx, size, ballistics);
        if (!moving) last = null;
        return moving;
      },
    };
  }, [size, ballistics]);

  return (
    <div class="gr-meter">
      {/* Drawn figures only: the readouts say the numbers as text. */}
      <canvas ref={canvas} class="meter-canvas" aria-hidden="true" />
      <div class="meter-scale gr-scale" aria-hidden="true">
        {MARKS.map((m) => (
          <span key={m} class="meter-mark" style={{ top: `${(m / 27) * 100}%` }}>
            {m}
          </span>
        ))}
      </div>
    </div>
  );
}
