// The latest meter snapshot and the poller that fetches it about 30 times a
// second while the editor is shown.

export interface LevelChannel {
  peak_db: number | null;
  rms_db: number | null;
  max_peak_db: number | null;
  max_rms_db: number | null;
}
export type LoudnessState = 'unmeasured' | 'silent' | 'no_gated_audio' | 'lufs';
export interface LoudnessValue {
  state: LoudnessState;
  lufs?: number | null;
}
export interface LoudnessSide {
  momentary: LoudnessValue;
  short_term: LoudnessValue;
  integrated: LoudnessValue;
}
export interface ClipTraceBucket {
  bucket_index: number;
  original_db: number;
  gain_reduction_db: number;
  hard_gain_reduction_db: number;
  soft_gain_reduction_limit_db: number;
}
export interface TelemetrySnapshot {
  seq: number;
  processing: { state?: string; session_id?: unknown };
  input: { channels: LevelChannel[] };
  output: { channels: LevelChannel[] };
  loudness: { input: LoudnessSide; output: LoudnessSide };
  gain_reduction: { max_db: number | null };
  clip_trace: { channels: ClipTraceBucket[][] };
  monitor: { loudness_match_db: number | null };
}

export type TelemetryStatus = 'active' | 'bypassed' | 'inactive';

export const STALE_MS = 500;

type Now = () => number;
const defaultNow: Now = () => performance.now();

export class TelemetryStore {
  private snapshot: TelemetrySnapshot | null = null;
  private arrivedAt = 0;
  private staleTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: Now = defaultNow) {}

  getSnapshot(): TelemetrySnapshot | null {
    if (!this.snapshot || this.now() - this.arrivedAt > STALE_MS) return null;
    return this.snapshot;
  }

  getStatus(): TelemetryStatus {
    const s = this.getSnapshot();
    if (!s) return 'inactive';
    const state = s.processing?.state;
    if (state === 'bypassed' || state === 'inactive') return state;
    return 'active';
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  setTelemetry(snapshot: TelemetrySnapshot): void {
    this.snapshot = snapshot;
    this.arrivedAt = this.now();
    if (this.staleTimer !== null) clearTimeout(this.staleTimer);
    this.staleTimer = setTimeout(() => {
      this.staleTimer = null;
      this.notify();
    }, STALE_MS + 1);
    this.notify();
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}

/** A "lufs" loudness whose number is not finite reads as unmeasured. */
export function sanitizeSnapshot(snapshot: TelemetrySnapshot): TelemetrySnapshot {
  const fix = (v: LoudnessValue | undefined): LoudnessValue =>
    !v ? { state: 'unmeasured' } : v.state === 'lufs' && !Number.isFinite(v.lufs) ? { state: 'unmeasured' } : v;
  const side = (s: LoudnessSide | undefined): LoudnessSide => ({
    momentary: fix(s?.momentary),
    short_term: fix(s?.short_term),
    integrated: fix(s?.integrated),
  });
  if (!snapshot.loudness) return snapshot;
  return { ...snapshot, loudness: { input: side(snapshot.loudness.input), output: side(snapshot.loudness.output) } };
}

export interface TelemetryReply {
  visible?: boolean;
  telemetry?: TelemetrySnapshot | null;
}

const PERIOD_MS = 1000 / 30;

/**
 * One COMMAND.get_telemetry in flight at a time, each naming the last
 * sequence received in this run. Stopping or restarting discards a reply
 * still in flight.
 */
export class TelemetryPoller {
  private run = 0;
  private running = false;
  private lastSeq: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private failing = false;

  constructor(
    private readonly fetch: (afterSeq: number | null) => Promise<TelemetryReply>,
    private readonly store: TelemetryStore,
    private readonly onError: (text: string) => void,
    private readonly now: Now = defaultNow,
  ) {}

  get isRunning(): boolean {
    return this.running;
  }

  start(): void {
    this.stop();
    this.running = true;
    this.lastSeq = null;
    this.schedule(0);
  }

  stop(): void {
    this.run++;
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(delay: number): void {
    const run = this.run;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (run === this.run) void this.request(run);
    }, delay);
  }

  private async request(run: number): Promise<void> {
    const sentAt = this.now();
    let reply: TelemetryReply;
    try {
      reply = await this.fetch(this.lastSeq);
    } catch (error) {
      if (run !== this.run) return;
      if (!this.failing) {
        this.failing = true;
        this.onError(error instanceof Error ? error.message : String(error));
      }
      this.schedule(Math.max(0, PERIOD_MS - (this.now() - sentAt)));
      return;
    }
    if (run !== this.run) return;
    this.failing = false;
    if (reply?.visible === false) {
      this.stop();
      return;
    }
    const snapshot = reply?.telemetry;
    if (reply?.visible && snapshot) {
      this.store.setTelemetry(sanitizeSnapshot(snapshot));
      if (typeof snapshot.seq === 'number') this.lastSeq = snapshot.seq;
    }
    this.schedule(Math.max(0, PERIOD_MS - (this.now() - sentAt)));
  }
}
