// Texts of meter readouts.
import type { LoudnessValue } from '../app/telemetry';

export function formatPeak(db: number | null | undefined): string {
  if (db === null || db === undefined || !Number.isFinite(db) || db <= -119) return '-inf';
  const r = Math.round(db * 10) / 10;
  return (Object.is(r, -0) ? 0 : r).toFixed(1);
}

export function formatLoudness(v: LoudnessValue | undefined | null): string {
  if (!v || v.state === 'unmeasured' || v.state === 'no_gated_audio') return '—';
  if (v.state === 'silent') return '-inf';
  const n = v.lufs;
  if (typeof n !== 'number' || !Number.isFinite(n)) return '—';
  const r = Math.round(n * 10) / 10;
  if (r === 0) return '0.0';
  return r > 0 ? `+${r.toFixed(1)}` : r.toFixed(1);
}

/** Minus sign U+2212 and "0" for zero, for menu labels. */
export function menuNumber(n: number): string {
  if (n === 0) return '0';
  return n < 0 ? `\u2212${Math.abs(n)}` : String(n);
}
