// Entries of the gain-match menu: each a gain G in dB computed from the
// measured levels, or none when the measurement is missing.
import type { MonitorMode } from '../app/deviceTypes';
import type { TelemetrySnapshot } from '../app/telemetry';
import type { LocaleTexts } from '../content/locale';
import { menuNumber } from '../meters/format';

/** The loudness references the meter menu offers by name (LUFS); the first is the custom field's start. */
export const LOUDNESS_REFERENCE_PRESETS = [-14, -16] as const;

export type AfterChoice = 'none' | 'maxima' | 'integrated';

export interface GainMatchEntry {
  label: string;
  gainDb: number | null;
  after: AfterChoice;
}
export interface GainMatchSection {
  heading: string;
  entries: GainMatchEntry[];
}

/** The larger max peak of a side's channels; null when unmeasured (at or below -120 dB). */
export function measuredPeak(snapshot: TelemetrySnapshot | null, side: 'input' | 'output'): number | null {
  let best: number | null = null;
  for (const c of snapshot?.[side]?.channels ?? []) {
    const p = c?.max_peak_db;
    if (typeof p === 'number' && Number.isFinite(p) && p > -120) best = best === null ? p : Math.max(best, p);
  }
  return best;
}

export function gainMatchSections(
  side: 'input' | 'output',
  snapshot: TelemetrySnapshot | null,
  currentGainDb: number,
  monitorMode: MonitorMode,
  reference: number | null,
  t: LocaleTexts,
): GainMatchSection[] {
  const g = t.gainMatch;
  const dbfs = (n: number): string => `${menuNumber(n)} dBFS`;
  const inPeak = measuredPeak(snapshot, 'input');
  if (side === 'input') {
    return [
      {
        heading: g.inputPeakHeading,
        entries: [0, -3, -6, -12].map((T) => ({
          label: dbfs(T),
          gainDb: inPeak === null ? null : T - inPeak,
          after: 'none' as const,
        })),
      },
    ];
  }
  const outPeak = measuredPeak(snapshot, 'output');
  const m = currentGainDb;
  const matchDb = snapshot?.monitor?.loudness_match_db;
  const integrated = snapshot?.loudness?.output?.integrated;
  const outLufs =
    integrated?.state === 'lufs' && typeof integrated.lufs === 'number' && Number.isFinite(integrated.lufs)
      ? integrated.lufs
      : null;
  const targets: number[] = [...LOUDNESS_REFERENCE_PRESETS];
  if (reference !== null && !targets.includes(reference)) targets.push(reference);
  targets.sort((a, b) => b - a);
  return [
    {
      heading: g.outputPeakHeading,
      entries: [
        {
          label: g.matchInput,
          gainDb: inPeak === null || outPeak === null ? null : m + inPeak - outPeak,
          after: 'maxima',
        },
        ...[0, -1, -3, -6].map((T) => ({
          label: dbfs(T),
          gainDb: outPeak === null ? null : m + T - outPeak,
          after: 'maxima' as const,
        })),
      ],
    },
    {
      heading: g.outputLoudnessHeading,
      entries: [
        {
          label: g.matchInput,
          gainDb:
            monitorMode === 'bypass' || typeof matchDb !== 'number' || !Number.isFinite(matchDb) ? null : m - matchDb,
          after: 'none',
        },
        ...targets.map((T) => ({
          label: `${menuNumber(T)} LUFS${T === reference ? g.referenceSuffix : ''}`,
          gainDb: outLufs === null ? null : m + T - outLufs,
          after: 'integrated' as const,
        })),
      ],
    },
  ];
}
