// The dBFS level bars of one strip: two channels around a 28 px scale
// column, with ballistics and a peak-hold line on a second canvas.
import { useEffect, useRef } from 'preact/hooks';
import { useStore } from '../app/providers';
import type { LevelChannel } from '../app/telemetry';
import { SIGNAL_COLORS } from '../app/theme';
import { FLOOR_DB, frameDt, LevelBallistics } from './ballistics';
import { FramePacer } from './framePacer';
import { prepareCanvas, useElementSize, type CanvasSize } from './hooks';

export const levelFill = (db: number): number => Math.min(1, Math.max(0, (db + 27) / 27));
const SCALE_MARKS = [0, -6, -12, -18, -24];
const MIDDLE = 28;

/** The two channel ballistics of one strip, shared with its Peak readout. */
export class StripMeters {
  readonly channels = [new LevelBallistics(), new LevelBallistics()];
  private readonly listeners = new Set<() => void>();

  setTargets(channels: LevelChannel[] | undefined, now: number): void {
    this.channels.forEach((b, i) => {
      const c = channels?.[i];
      b.setTargets({ peak: c?.peak_db, rms: c?.rms_db }, now);
    });
  }

  /** The reset signal of the peak holds. */
  resetHolds(): void {
    for (const b of this.channels) b.resetHold();
    for (const l of this.listeners) l();
  }

  onReset(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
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

export function LevelMeter({ meters, side }: { meters: StripMeters; side: 'input' | 'output' }) {
  const store = useStore();
  const box = useRef<HTMLDivElement>(null);
  const barsRef = useRef<HTMLCanvasElement>(null);
  const holdsRef = useRef<HTMLCanvasElement>(null);
  const size = useElementSize(box);

  useEffect(() => {
    if (!size) return;
    const telemetry = store.telemetryStore;
    let last: number | null = null;
    let channelCount = 2;
    const pacer = new FramePacer((t) => {
      const dt = last === null ? 0 : frameDt((t - last) / 1000);
      last = t;
      let moving = false;
      for (const b of meters.channels) moving = b.step(dt, t) || moving;
      const bars = prepareCanvas(barsRef.current!, size);
      const holds = prepareCanvas(holdsRef.current!, size);
      if (bars && holds) drawLevels(bars, holds, size, meters, channelCount);
      if (!moving) last = null;
      return moving;
    });
    const update = (): void => {
      const snap = telemetry.getSnapshot();
      const channels = snap?.[side]?.channels;
      channelCount = snap ? countChannels(channels) : 2;
      meters.setTargets(channels, performance.now());
      pacer.invalidate();
    };
    const offTelemetry = telemetry.subscribe(update);
    const offReset = meters.onReset(() => pacer.invalidate());
    update();
    return () => {
      offTelemetry();
      offReset();
      pacer.dispose();
    };
  }, [size, meters, side, store]);

  return (
    <div class="level-meter" ref={box}>
      <canvas ref={barsRef} class="meter-canvas" />
      <canvas ref={holdsRef} class="meter-canvas" />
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
    if (c && (c.peak_db !== null && c.peak_db !== undefined)) n = i + 1;
  });
  return n;
}
