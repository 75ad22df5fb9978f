// The dBFS level bars of one strip: two channels around a 28 px scale
// column, with ballistics and a peak-hold line on a second canvas.
import { useEffect, useRef } from 'preact/hooks';
import type { LevelChannel } from '../app/telemetry';
import { SIGNAL_COLORS } from '../app/theme';
import { FLOOR_DB, frameDt, LevelBallistics } from './ballistics';
import { prepareCanvas, useCanvasSize, usePacedMeter, type CanvasSize } from './hooks';

export const levelFill = (db: number): number => Math.min(1, Math.max(0, (db + 27) / 27));
const SCALE_MARKS = [0, -6, -12, -18, -24];
const MIDDLE = 28;

/**
 * The two channel ballistics of one strip, shared with its Peak readout. They
 * live as long as the strip and keep running while the loudness scale is
 * shown; only the drawing comes and goes with the dBFS bars.
 */
export class StripMeters {
  readonly channels = [new LevelBallistics(), new LevelBallistics()];
  channelCount = 2;
  private drawing: (() => void) | null = null;
  private lastFrame: number | null = null;
  private readonly listeners = new Set<() => void>();

  /** Answers whether the bars can move (see `LevelBallistics.setTargets`). */
  setTargets(channels: LevelChannel[] | undefined, now: number): boolean {
    let changed = false;
    this.channels.forEach((b, i) => {
      const c = channels?.[i];
      changed = b.setTargets({ peak: c?.peak_db, rms: c?.rms_db }, now) || changed;
    });
    return changed;
  }

  /** The reset signal of the peak holds. */
  resetHolds(): void {
    for (const b of this.channels) b.resetHold();
    this.invalidate();
  }

  /** Attaches the bars' drawing; returns the detach function. */
  attachDrawing(draw: () => void): () => void {
    this.drawing = draw;
    this.invalidate();
    return () => {
      if (this.drawing === draw) this.drawing = null;
    };
  }

  /** One paced frame: steps the ballistics and draws when the bars are shown. */
  frame(time: number): boolean {
    const dt = this.lastFrame === null ? 0 : frameDt((time - this.lastFrame) / 1000);
    this.lastFrame = time;
    let moving = false;
    for (const b of this.channels) moving = b.step(dt, time) || moving;
    this.drawing?.();
    if (!moving) this.lastFrame = null;
    return moving;
  }

  /** Called when the next frame must run (a reset, a drawing attached). */
  onInvalidate(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private invalidate(): void {
    for (const l of this.listeners) l();
  }
}

/** Drives a strip's ballistics from the telemetry, whichever scale is shown. */
export function useStripBallistics(meters: StripMeters, side: 'input' | 'output'): void {
  usePacedMeter(
    () => ({
      update: (snapshot) => {
        const channels = snapshot?.[side]?.channels;
        const count = snapshot ? countChannels(channels) : 2;
        const recounted = count !== meters.channelCount;
        meters.channelCount = count;
        return meters.setTargets(channels, performance.now()) || recounted;
      },
      frame: (t) => meters.frame(t),
      watch: (invalidate) => meters.onInvalidate(invalidate),
    }),
    [meters, side],
  );
}

function ramp(ctx: CanvasRenderingContext2D, height: number, role: 'foreground' | 'background'): CanvasGradient {
  const g = ctx.createLinearGradient(0, 0, 0, height);
  const softEnd = 6 / 27;
  g.addColorStop(0, SIGNAL_COLORS.hard[role]);
  g.addColorStop(0.004, SIGNAL_COLORS.soft[role]);
  g.addColorStop(softEnd, SIGNAL_COLORS.soft[role]);
  g.addColorStop(Math.min(1, softEnd + 0.03), SIGNAL_COLORS.normal[role]);
  g.addColorStop(1, SIGNAL_COLORS.normal[role]);
  return g;
}

function barRects(width: number): Array<{ x: number; w: number }> {
  const w = Math.max(0, (width - MIDDLE) / 2);
  return [
    { x: 0, w },
    { x: w + MIDDLE, w },
  ];
}

export function drawLevels(
  bars: CanvasRenderingContext2D,
  holds: CanvasRenderingContext2D,
  size: CanvasSize,
  meters: StripMeters,
  channelCount: number,
): void {
  const { width, height } = size;
  bars.clearRect(0, 0, width, height);
  holds.clearRect(0, 0, width, height);
  const bg = ramp(bars, height, 'background');
  const fg = ramp(bars, height, 'foreground');
  barRects(width).forEach((r, i) => {
    bars.fillStyle = 'rgba(0,0,0,0.35)';
    bars.fillRect(r.x, 0, r.w, height);
    if (i >= channelCount) return;
    const b = meters.channels[i];
    const peakH = levelFill(b.peak) * height;
    const rmsH = levelFill(b.rms) * height;
    bars.fillStyle = bg;
    bars.fillRect(r.x, height - peakH, r.w, peakH);
    bars.fillStyle = fg;
    bars.fillRect(r.x, height - rmsH, r.w, rmsH);
    if (b.hold > FLOOR_DB) {
      const y = Math.max(1, height - levelFill(b.hold) * height);
      holds.fillStyle = b.hold > 0 ? SIGNAL_COLORS.hard.indicator : '#ffffff';
      holds.fillRect(r.x, y - 1, r.w, 2);
    }
  });
}

export function LevelMeter({ meters }: { meters: StripMeters }) {
  const barsRef = useRef<HTMLCanvasElement>(null);
  const holdsRef = useRef<HTMLCanvasElement>(null);
  // The two canvases lie over each other: one size serves both.
  const size = useCanvasSize(barsRef);

  useEffect(() => {
    if (!size) return;
    return meters.attachDrawing(() => {
      const bars = prepareCanvas(barsRef.current!, size);
      const holds = prepareCanvas(holdsRef.current!, size);
      if (bars && holds) drawLevels(bars, holds, size, meters, meters.channelCount);
    });
  }, [size, meters]);

  return (
    <div class="level-meter">
      {/* Drawn figures only: the readouts say the numbers as text. */}
      <canvas ref={barsRef} class="meter-canvas" aria-hidden="true" />
      <canvas ref={holdsRef} class="meter-canvas" aria-hidden="true" />
      <div class="meter-scale" aria-hidden="true">
        {SCALE_MARKS.map((db) => (
          <span key={db} class="meter-mark" style={{ top: `${(1 - levelFill(db)) * 100}%` }}>
            {db === 0 ? '0' : String(db)}
          </span>
        ))}
      </div>
    </div>
  );
}

/** A channel counts when it carries any level; a mono instance sends an empty second one. */
function countChannels(channels: LevelChannel[] | undefined): number {
  if (!channels) return 0;
  let n = 0;
  channels.forEach((c, i) => {
    if (c && c.peak_db !== null && c.peak_db !== undefined) n = i + 1;
  });
  return n;
}
