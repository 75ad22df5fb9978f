// The clip-trace waveform under the handles: grid, level before clipping,
// gain-reduction area and the trace line coloured by clipping kind.
import { useRef } from 'preact/hooks';
import { SIGNAL_COLORS, WAVEFORM_COLORS, rgba } from '../app/theme';
import { ClipTraceHistory, type TracePoint } from './clipTraceHistory';
import { prepareCanvas, useCanvasSize, usePacedMeter } from './hooks';

/** The waveform display's level scale: +6 dB at the top, 33 dB down to the bottom. */
export const DISPLAY_TOP_DB = 6;
export const DISPLAY_SPAN_DB = 33;
export const displayY = (db: number, height: number): number => ((DISPLAY_TOP_DB - db) / DISPLAY_SPAN_DB) * height;
const GRID_DB = [6, 0, -6, -12, -18, -24];

/** One history per page; it survives editor hide and show. */
export const clipTraceHistory = new ClipTraceHistory();

type TraceColor = 'hard' | 'soft' | 'inactive';
const segmentColor = (p: TracePoint): TraceColor => (p.gainReductionDb > p.softGainReductionLimitDb ? 'hard' : 'soft');
const COLORS: Record<TraceColor, string> = {
  hard: SIGNAL_COLORS.hard.foreground,
  soft: SIGNAL_COLORS.soft.foreground,
  inactive: WAVEFORM_COLORS.inactiveTrace,
};

export function drawWaveform(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  history: ClipTraceHistory,
  position: number | null,
): void {
  ctx.clearRect(0, 0, width, height);
  ctx.lineWidth = 1;
  for (const db of GRID_DB) {
    const y = Math.round(displayY(db, height)) + 0.5;
    ctx.strokeStyle = db === 0 ? WAVEFORM_COLORS.zero : WAVEFORM_COLORS.grid;
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
    ctx.stroke();
  }
  const points = history.points;
  if (position === null || points.length === 0) return;
  const x = (b: number): number => ClipTraceHistory.x(width, position, b);
  const first = points.findIndex((p) => x(p.bucketIndex) >= -2);
  if (first < 0) return;
  const shown = points.slice(Math.max(0, first - 1)).filter((p) => p.bucketIndex <= position + 1);
  if (shown.length < 2) return;

  ctx.fillStyle = WAVEFORM_COLORS.levelFill;
  ctx.beginPath();
  ctx.moveTo(x(shown[0].bucketIndex), height);
  for (const p of shown) ctx.lineTo(x(p.bucketIndex), displayY(p.originalDb, height));
  ctx.lineTo(x(shown[shown.length - 1].bucketIndex), height);
  ctx.closePath();
  ctx.fill();

  const zeroY = displayY(0, height);
  const gradient = ctx.createLinearGradient(0, zeroY, 0, zeroY + (height - zeroY) * 0.9);
  gradient.addColorStop(0, rgba(SIGNAL_COLORS.normal.foreground, 0.16));
  gradient.addColorStop(1, rgba(SIGNAL_COLORS.normal.background, 0.16));
  ctx.fillStyle = gradient;
  ctx.beginPath();
  ctx.moveTo(x(shown[0].bucketIndex), zeroY);
  for (const p of shown) ctx.lineTo(x(p.bucketIndex), displayY(-p.gainReductionDb, height));
  ctx.lineTo(x(shown[shown.length - 1].bucketIndex), zeroY);
  ctx.closePath();
  ctx.fill();

  ctx.lineWidth = 1.5;
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  for (let i = 1; i < shown.length; i++) {
    const a = shown[i - 1];
    const b = shown[i];
    const ax = x(a.bucketIndex);
    const ay = displayY(-a.gainReductionDb, height);
    const bx = x(b.bucketIndex);
    const by = displayY(-b.gainReductionDb, height);
    if (a.gainReductionDb === 0 && b.gainReductionDb === 0) {
      stroke(ctx, COLORS.inactive, ax, ay, bx, by);
      continue;
    }
    const ca = segmentColor(a);
    const cb = segmentColor(b);
    if (ca === cb) {
      stroke(ctx, COLORS[ca], ax, ay, bx, by);
      continue;
    }
    // Split at the interpolated crossing of the soft limit.
    const da = a.gainReductionDb - a.softGainReductionLimitDb;
    const db = b.gainReductionDb - b.softGainReductionLimitDb;
    const f = da === db ? 0.5 : da / (da - db);
    const mx = ax + (bx - ax) * f;
    const my = ay + (by - ay) * f;
    stroke(ctx, COLORS[ca], ax, ay, mx, my);
    stroke(ctx, COLORS[cb], mx, my, bx, by);
  }
}

function stroke(ctx: CanvasRenderingContext2D, color: string, x0: number, y0: number, x1: number, y1: number): void {
  ctx.strokeStyle = color;
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

export function WaveformCanvas() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(canvas);

  usePacedMeter(() => {
    if (!size) return null;
    let lastSeq: number | null = null;
    return {
      update: (snapshot) => {
        if (!snapshot || snapshot.seq === lastSeq) return false;
        lastSeq = snapshot.seq;
        const { sessionId, uniform } = clipTraceHistory;
        const appended = clipTraceHistory.merge(
          snapshot.processing?.session_id,
          snapshot.clip_trace?.channels ?? [],
          performance.now(),
        );
        // More of the one point a uniform history holds changes nothing shown.
        return clipTraceHistory.sessionId !== sessionId || (appended && !(uniform && clipTraceHistory.uniform));
      },
      frame: (t) => {
        const position = clipTraceHistory.scroll(t);
        const ctx = prepareCanvas(canvas.current!, size);
        if (ctx) drawWaveform(ctx, size.width, size.height, clipTraceHistory, position);
        return clipTraceHistory.animating;
      },
    };
  }, [size]);

  return (
    <div class="waveform-canvas">
      {/* Drawn figures only: the readouts say the numbers as text. */}
      <canvas ref={canvas} class="meter-canvas" aria-hidden="true" />
    </div>
  );
}
