// Drives one canvas from animation frames, divided down from the display
// refresh to the frame-rate target (frames per second), and stops while
// nothing changes.
import type { FrameRate } from '../app/vocabulary';

let target: FrameRate = 30;
const pacers = new Set<FramePacer>();

export function setFrameRateTarget(rate: FrameRate): void {
  if (rate === target) return;
  target = rate;
  for (const p of pacers) p.retarget();
}

export interface FrameScheduler {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
}

const browserScheduler: FrameScheduler = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (h) => cancelAnimationFrame(h),
};

/** Estimates the display refresh rate from frame intervals. */
export class RefreshEstimator {
  private intervals: number[] = [];
  rate = 60;
  estimates = 0;

  /** Adds one interval; true when a new estimate was made. */
  add(interval: number): boolean {
    if (!(interval > 0 && interval < 100)) {
      this.intervals = [];
      return false;
    }
    this.intervals.push(interval);
    if (this.intervals.length < 32) return false;
    const sorted = this.intervals.sort((a, b) => a - b).slice(4, 28);
    this.intervals = [];
    const mean = sorted.reduce((s, x) => s + x, 0) / sorted.length;
    this.rate = 1000 / mean;
    this.estimates++;
    return true;
  }
}

/** The frame divisor n with its hysteresis. */
export function nextDivisor(current: number | null, rate: number, goal: number): number {
  const n = Math.max(1, Math.round(rate / goal));
  if (current === null) return n;
  if (n > current && rate >= (current + 0.5) * goal + 3) return n;
  if (n < current && rate < (current - 0.5) * goal - 3) return n;
  return current;
}

/**
 * The draw callback returns whether to keep animating; after false the
 * pacer sleeps until `invalidate` (a telemetry change).
 */
export class FramePacer {
  private readonly estimator = new RefreshEstimator();
  private divisor: number | null = null;
  private frameCount = 0;
  private lastFrameTime: number | null = null;
  private handle: number | null = null;
  private drawNext = true;

  constructor(
    private readonly draw: (time: number) => boolean,
    private readonly scheduler: FrameScheduler = browserScheduler,
  ) {
    pacers.add(this);
  }

  get running(): boolean {
    return this.handle !== null;
  }

  get frameDivisor(): number {
    return this.divisor ?? Math.max(1, Math.round(this.estimator.rate / target));
  }

  invalidate(): void {
    if (this.handle === null) {
      this.lastFrameTime = null;
      this.drawNext = true;
      this.handle = this.scheduler.request(this.onFrame);
    }
  }

  retarget(): void {
    this.divisor = null;
    this.drawNext = true;
    this.invalidate();
  }

  dispose(): void {
    pacers.delete(this);
    if (this.handle !== null) this.scheduler.cancel(this.handle);
    this.handle = null;
  }

  private readonly onFrame = (time: number): void => {
    this.handle = null;
    if (this.lastFrameTime !== null) {
      const interval = time - this.lastFrameTime;
      const valid = interval > 0 && interval < 100;
      if (this.estimator.add(interval)) {
        this.divisor = nextDivisor(this.divisor, this.estimator.rate, target);
      }
      if (!valid) this.drawNext = true;
    }
    this.lastFrameTime = time;
    this.frameCount++;
    let keep = true;
    if (this.drawNext || this.frameCount % this.frameDivisor === 0) {
      this.drawNext = false;
      this.frameCount = 0;
      keep = this.draw(time);
    }
    if (keep) this.handle = this.scheduler.request(this.onFrame);
  };
}
