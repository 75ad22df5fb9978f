// A recording 2D context: enough of the canvas API for the meter drawings.

export interface Call {
  op: string;
  args: number[];
  style: string;
}

export function recordingContext(): CanvasRenderingContext2D & { calls: Call[] } {
  const calls: Call[] = [];
  let fill = '';
  let stroke = '';
  const gradient = () => ({ addColorStop: () => {} });
  const ctx = {
    calls,
    set fillStyle(v: unknown) {
      fill = typeof v === 'string' ? v : 'gradient';
    },
    get fillStyle() {
      return fill;
    },
    set strokeStyle(v: unknown) {
      stroke = String(v);
    },
    get strokeStyle() {
      return stroke;
    },
    lineWidth: 1,
    lineJoin: 'miter',
    lineCap: 'butt',
    clearRect: (...args: number[]) => calls.push({ op: 'clearRect', args, style: '' }),
    fillRect: (...args: number[]) => calls.push({ op: 'fillRect', args, style: fill }),
    beginPath: () => {},
    closePath: () => {},
    moveTo: (...args: number[]) => calls.push({ op: 'moveTo', args, style: stroke }),
    lineTo: (...args: number[]) => calls.push({ op: 'lineTo', args, style: stroke }),
    stroke: () => calls.push({ op: 'stroke', args: [], style: stroke }),
    fill: () => calls.push({ op: 'fill', args: [], style: fill }),
    createLinearGradient: gradient,
    setTransform: () => {},
  };
  return ctx as unknown as CanvasRenderingContext2D & { calls: Call[] };
}
