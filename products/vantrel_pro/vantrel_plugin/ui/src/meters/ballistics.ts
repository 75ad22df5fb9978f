// Meter ballistics: level bars fall at 24 dB/s with a 1.5 s peak hold; the
// gain-reduction bar falls at 13.5 dB/s.

export const FLOOR_DB = -27;
export const HOLD_MS = 1500;
const LEVEL_FALL_DB_PER_S = 24;
export const GR_FALL_DB_PER_S = (27 / 6) * 3;

export const frameDt = (seconds: number): number => Math.min(0.08, Math.max(0, seconds));

/**
 * A level as the bars show it: nothing, or anything below the floor, is the
 * floor. A non-finite level other than -Infinity stays as it is.
 */
const shown = (db: number | null | undefined): number =>
  db === null || db === undefined || db === -Infinity ? FLOOR_DB : db < FLOOR_DB ? FLOOR_DB : db;

export function fallToward(displayed: number, target: number | null | undefined, dt: number): number {
  const t = shown(target);
  if (!Number.isFinite(t)) return displayed;
  if (t >= displayed) return t;
  return Math.max(t, displayed - LEVEL_FALL_DB_PER_S * dt);
}

export interface LevelTargets {
  peak: number | null | undefined;
  rms: number | null | undefined;
}

/** Ballistics of one level-meter channel. */
export class LevelBallistics {
  peak = FLOOR_DB;
  rms = FLOOR_DB;
  hold = FLOOR_DB;
  private holdRiseAt = 0;
  private targets: LevelTargets = { peak: null, rms: null };

  /**
   * On every telemetry change: the raw values and the time. Answers whether
   * the bars can move: false when the targets as shown and the hold are as
   * they were (a level that moves below the floor moves nothing).
   */
  setTargets(targets: LevelTargets, now: number): boolean {
    const changed =
      !Object.is(shown(targets.peak), shown(this.targets.peak)) ||
      !Object.is(shown(targets.rms), shown(this.targets.rms));
    const hold = this.hold;
    this.targets = targets;
    const p = targets.peak;
    if (p === null || p === undefined) {
      this.hold = FLOOR_DB;
    } else if (Number.isFinite(p) && p >= this.hold) {
      this.hold = p;
      this.holdRiseAt = now;
    }
    return changed || this.hold !== hold;
  }

  resetHold(): void {
    this.hold = this.peak;
  }

  /** One paced frame; true while anything still moves. */
  step(dt: number, now: number): boolean {
    this.peak = fallToward(this.peak, this.targets.peak, dt);
    this.rms = fallToward(this.rms, this.targets.rms, dt);
    if (now - this.holdRiseAt >= HOLD_MS && this.hold > this.peak) {
      this.hold = Math.max(this.peak, this.hold - LEVEL_FALL_DB_PER_S * dt);
    }
    if (this.hold < this.peak) this.hold = this.peak;
    return this.moving();
  }

  private moving(): boolean {
    const pt = shown(this.targets.peak);
    const rt = shown(this.targets.rms);
    return (
      (Number.isFinite(pt) && this.peak !== pt) || (Number.isFinite(rt) && this.rms !== rt) || this.hold !== this.peak
    );
  }
}

export interface GrTarget {
  peak: number;
  soft: number;
}

/** Ballistics of the gain-reduction meter (0 dB at rest). */
export class GainReductionBallistics {
  peak = 0;
  soft = 0;
  hard = 0;
  hold = 0;
  private holdRiseAt = 0;
  private target: GrTarget = { peak: 0, soft: 0 };

  /** Answers whether the bar can move: false when the target and the hold are as they were. */
  setTarget(target: GrTarget | null, now: number): boolean {
    const before = this.target;
    const hold = this.hold;
    if (!target) {
      this.target = { peak: 0, soft: 0 };
      this.hold = 0;
    } else {
      this.target = target;
      if (target.peak >= this.hold) {
        this.hold = target.peak;
        this.holdRiseAt = now;
      }
    }
    return !Object.is(before.peak, this.target.peak) || !Object.is(before.soft, this.target.soft) || this.hold !== hold;
  }

  step(dt: number, now: number): boolean {
    const a = GR_FALL_DB_PER_S * dt;
    this.peak = Math.max(this.target.peak, this.peak - a);
    this.soft = Math.min(this.peak, Math.max(this.target.soft, this.soft - a));
    this.hard = this.peak - this.soft;
    if (now - this.holdRiseAt >= HOLD_MS) this.hold = Math.max(this.peak, this.hold - a);
    return this.peak !== this.target.peak || this.soft !== this.target.soft || this.hold !== this.peak;
  }
}
