// The clip-trace history behind the waveform: 752 points (720 shown, 30 of
// scroll lag, 2 spare), merged across channels by bucket, scrolled at 120
// buckets per second.
import type { ClipTraceBucket } from '../app/telemetry';

export const CAPACITY = 752;
export const VISIBLE_BUCKETS = 720;
const BUCKETS_PER_SECOND = 120;
const MAX_LAG = 30;
const CATCH_UP_LAG = 6;
const GAP_MS = 250;

export interface TracePoint {
  bucketIndex: number;
  originalDb: number;
  gainReductionDb: number;
  hardGainReductionDb: number;
  softGainReductionLimitDb: number;
}

/** Merges the buckets of all channels by index; the larger reduction wins. */
export function mergeChannels(channels: ClipTraceBucket[][]): TracePoint[] {
  const byIndex = new Map<number, TracePoint>();
  for (const channel of channels) {
    for (const b of channel ?? []) {
      const cur = byIndex.get(b.bucket_index);
      if (!cur) {
        byIndex.set(b.bucket_index, {
          bucketIndex: b.bucket_index,
          originalDb: b.original_db,
          gainReductionDb: b.gain_reduction_db,
          hardGainReductionDb: b.hard_gain_reduction_db,
          softGainReductionLimitDb: b.soft_gain_reduction_limit_db,
        });
        continue;
      }
      cur.originalDb = Math.max(cur.originalDb, b.original_db);
      const wins =
        b.gain_reduction_db > cur.gainReductionDb ||
        (b.gain_reduction_db === cur.gainReductionDb && b.hard_gain_reduction_db > cur.hardGainReductionDb);
      if (wins) {
        cur.gainReductionDb = b.gain_reduction_db;
        cur.hardGainReductionDb = b.hard_gain_reduction_db;
        cur.softGainReductionLimitDb = b.soft_gain_reduction_limit_db;
      }
    }
  }
  return [...byIndex.values()].sort((a, b) => a.bucketIndex - b.bucketIndex);
}

export class ClipTraceHistory {
  points: TracePoint[] = [];
  newest = -1;
  sessionId: unknown = undefined;
  identicalRun = 0;
  position: number | null = null;
  updatedAt = 0;
  lastArrivalAt: number | null = null;

  clear(): void {
    this.points = [];
    this.newest = -1;
    this.identicalRun = 0;
    this.position = null;
    this.lastArrivalAt = null;
  }

  /** On every telemetry change. Returns whether anything was appended. */
  merge(sessionId: unknown, channels: ClipTraceBucket[][], now: number): boolean {
    if (sessionId !== this.sessionId) {
      this.clear();
      this.sessionId = sessionId;
    }
    let appended = false;
    for (const p of mergeChannels(channels)) {
      if (p.bucketIndex <= this.newest) continue;
      const prev = this.points[this.points.length - 1];
      const same =
        prev !== undefined &&
        prev.originalDb === p.originalDb &&
        prev.gainReductionDb === p.gainReductionDb &&
        prev.softGainReductionLimitDb === p.softGainReductionLimitDb;
      this.identicalRun = same ? Math.min(CAPACITY, this.identicalRun + 1) : 1;
      this.points.push(p);
      this.newest = p.bucketIndex;
      appended = true;
    }
    if (this.points.length > CAPACITY) this.points.splice(0, this.points.length - CAPACITY);
    if (appended) {
      if (this.lastArrivalAt === null || now - this.lastArrivalAt > GAP_MS) {
        this.position = Math.max(this.position ?? -Infinity, this.newest - CATCH_UP_LAG);
        this.updatedAt = now;
      }
      this.lastArrivalAt = now;
    }
    return appended;
  }

  /** Advances the scroll position to time t and returns it. */
  scroll(t: number): number | null {
    if (this.position === null) return null;
    let p = this.position + ((t - this.updatedAt) * BUCKETS_PER_SECOND) / 1000;
    if (this.newest - p > MAX_LAG) p = this.newest - CATCH_UP_LAG;
    p = Math.min(p, this.newest);
    this.position = p;
    this.updatedAt = t;
    return p;
  }

  /**
   * Whether the history is one point repeated from end to end: the picture
   * stays the same as it scrolls and as more of that point arrives.
   */
  get uniform(): boolean {
    return this.points.length >= CAPACITY && this.identicalRun >= CAPACITY;
  }

  /** Whether the picture can still change without new telemetry. */
  get animating(): boolean {
    if (this.position === null || this.position >= this.newest) return false;
    return !this.uniform;
  }

  static x(width: number, position: number, bucket: number): number {
    return width * (1 - (position - bucket) / VISIBLE_BUCKETS);
  }
}
