// The ten host parameters by key, and the value mappings the screens show.
// Keys, display names, ranges, units and defaults come from the plug-in's
// parameter table (src/generated/parameters.ts, written from the C++ table at
// build time). Values are always normalised (0..1), linear over the range;
// toggles count as on from 0.5.
import type { Locale } from '../content/locale/choose';
import { PARAMETER_TABLE } from '../generated/parameters';

type ParamRow = (typeof PARAMETER_TABLE)[number];
export type ParamKey = ParamRow['key'];
export const PARAM_KEYS: ParamKey[] = PARAMETER_TABLE.map((p) => p.key);

/** Display names by key: the page finds each id by its name in the parameter list reply. */
export const PARAM_DISPLAY_NAMES = Object.fromEntries(PARAMETER_TABLE.map((p) => [p.key, p.name])) as Record<
  ParamKey,
  string
>;

export type ParamValues = Record<ParamKey, number>;

export const isOn = (v: number): boolean => v >= 0.5;

export const clamp = (x: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, x));

const rowOf = (key: ParamKey): ParamRow => PARAMETER_TABLE.find((p) => p.key === key)!;

/** A parameter's range in the unit the user sees (dB, percent, -100..+100). */
export const paramRange = (key: ParamKey): { min: number; max: number } => {
  const { min, max } = rowOf(key);
  return { min, max };
};

/** A normalised value in the parameter's unit, the way the processor reads it. */
export const unitFromNormalized = (key: ParamKey, v: number): number => {
  const { min, max } = rowOf(key);
  return (max - min) * v + min;
};
/** A value in the parameter's unit, normalised and clamped to 0..1. */
export const normalizedFromUnit = (key: ParamKey, u: number): number => {
  const { min, max } = rowOf(key);
  return clamp((u - min) / (max - min), 0, 1);
};

export type GainKey = 'inputGain' | 'outputGain';
export type BoundKey = 'ceiling' | 'cleanBelow';

/** Input and Output Gain in dB. */
export const gainDb = (v: number, key: GainKey = 'inputGain'): number => unitFromNormalized(key, v);
export const gainNormalized = (db: number, key: GainKey = 'inputGain'): number => normalizedFromUnit(key, db);

/** Ceiling and Clean Below in dB. */
export const boundDb = (v: number, key: BoundKey = 'ceiling'): number => unitFromNormalized(key, v);
export const boundNormalized = (db: number, key: BoundKey = 'ceiling'): number => normalizedFromUnit(key, db);

/**
 * `x` with `decimals` decimals, rounded as the plug-in's C formatting ("%.*f")
 * rounds: the double's exact value to the nearest, an exact half to the even
 * neighbour (0.25 -> "0.2", 50.5 -> "50", 0.35 -> "0.3" as 0.35 lies below
 * the half). Negative values keep their sign, zero included ("-0.0").
 */
export function formatFixed(x: number, decimals: number): string {
  const magnitude = Math.abs(x);
  // toFixed works on the exact value but takes the larger neighbour on a tie.
  let text = magnitude.toFixed(decimals);
  // Near a tie, doubles lie at least 1e-18 apart: 40 digits tell a tie exactly.
  const exact = magnitude.toFixed(40);
  const cut = exact.indexOf('.') + decimals + 1;
  if (/^50*$/.test(exact.slice(cut))) {
    const lower = exact.slice(0, decimals > 0 ? cut : cut - 1);
    if (Number(lower[lower.length - 1]) % 2 === 0) text = lower;
  }
  return (x < 0 || Object.is(x, -0) ? '-' : '') + text;
}

/** One decimal as the plug-in prints it ("-0.0" for a small negative value, as its text says). */
const oneDecimal = (x: number): string => formatFixed(x, 1);

export function formatGain(v: number, key: GainKey = 'inputGain'): string {
  const text = oneDecimal(gainDb(v, key));
  return `${Number(text) > 0 ? '+' : ''}${text}dB`;
}

export function formatBound(v: number, key: BoundKey = 'ceiling'): string {
  return `${oneDecimal(boundDb(v, key))}dB`;
}

export function formatOneDecimal(x: number): string {
  return oneDecimal(x);
}

/** Rounds half away from zero, as C's round(). */
export function roundHalfAway(x: number): number {
  return Math.sign(x) * Math.round(Math.abs(x));
}

/** The curve step the plug-in names for `v`: (2 v - 1) x 100, rounded half away from zero. */
const curveStep = (v: number): number => roundHalfAway((2 * clamp(v, 0, 1) - 1) * 100) || 0;

export function formatCurve(v: number): string {
  const k = curveStep(v);
  return k > 0 ? `+${k}` : `${k}`;
}
export const curveNormalized = (t: number): number => normalizedFromUnit('curve', t);

/** The whole percentage the plug-in names for `v` (100 v, rounded as its formatting rounds). */
const percentText = (v: number): string => formatFixed(100 * clamp(v, 0, 1), 0);

export const formatPercent = (v: number): string => `${Number(percentText(v))}%`;
export const percentNormalized = (p: number, key: 'dryWet' | 'inflate' = 'dryWet'): number =>
  normalizedFromUnit(key, p);

/**
 * The first number in a typed text: NFKC, U+2212 read as "-", then an
 * optional sign, digits, an optional decimal separator and digits. The
 * separator is the point or `decimalSeparator` (the display language's, a
 * comma in German). Null when none.
 */
export function parseTypedNumber(text: string, decimalSeparator: ',' | '.' = '.'): number | null {
  const normalised = text.normalize('NFKC').replace(/\u2212/g, '-');
  const m = (decimalSeparator === ',' ? /[+-]?(?:\d+(?:[.,]\d*)?|[.,]\d+)/ : /[+-]?(?:\d+(?:\.\d*)?|\.\d+)/).exec(
    normalised,
  );
  if (!m) return null;
  const n = Number(m[0].replace(',', '.'));
  return Number.isFinite(n) ? n : null;
}

// Each display locale's decimal separator, as its number format writes 1.5.
// Declared rather than asked of the number format: the first number format a
// page makes loads the locale data, which took about 80 ms of its start-up.
const DECIMAL_SEPARATORS: Record<Locale, ',' | '.'> = {
  en: '.',
  ja: '.',
  de: ',',
  fr: ',',
  es: ',',
  'zh-Hans': '.',
};

/** The decimal separator of `locale`'s numbers: "," (German, French, Spanish) or ".". */
export const decimalSeparatorOf = (locale: Locale): ',' | '.' => DECIMAL_SEPARATORS[locale];

/** Effective Clean Below: never above the Ceiling. */
export const effectiveCleanBelow = (values: Pick<ParamValues, 'cleanBelow' | 'ceiling'>): number =>
  Math.min(values.cleanBelow, values.ceiling);

/** Decimals of the unit value the page shows, by kind: tenths of a dB, whole percent, whole curve steps. */
const SHOWN_DECIMALS: Record<ParamRow['kind'], number> = { Decibel: 1, Percent: 0, Bipolar: 0, Toggle: 0 };

/** A value in the parameter's unit, rounded as the plug-in rounds its text of it. */
export function shownUnit(key: ParamKey, v: number): number {
  return Number(valueNumberText(key, v)) || 0;
}

/** The number in the plug-in's text of a value, by kind (as its value-to-text formats it). */
function valueNumberText(key: ParamKey, v: number): string {
  const row = rowOf(key);
  const x = clamp(v, 0, 1);
  if (row.kind === 'Bipolar') return String(curveStep(x));
  if (row.kind === 'Percent') return percentText(x);
  return formatFixed(unitFromNormalized(key, x), SHOWN_DECIMALS[row.kind]);
}

/** The normalised value nearest to `v` among those the page shows (a whole tenth of a dB, percent or curve step). */
export const nearestShown = (key: ParamKey, v: number): number => normalizedFromUnit(key, shownUnit(key, v));

/** One step of what the page shows, normalised: 0.1 dB, 1 % or one curve step. */
export function shownStep(key: ParamKey): number {
  const { min, max, kind } = rowOf(key);
  return 10 ** -SHOWN_DECIMALS[kind] / (max - min);
}

/** The plug-in's own text of a value ("0.0 dB", "50 %", "+38", "On"), for assistive technology. */
export function paramValueText(key: ParamKey, v: number): string {
  const { kind, unit } = rowOf(key);
  if (kind === 'Toggle') return isOn(v) ? 'On' : 'Off';
  if (kind === 'Bipolar') return formatCurve(v);
  const number = valueNumberText(key, v);
  return unit ? `${number} ${unit}` : number;
}

/** Normalised default of a parameter. */
export const paramDefault = (key: ParamKey): number => normalizedFromUnit(key, rowOf(key).defaultValue);

/** Signed one-decimal dB with U+2212 for negatives; "0.0" for values that round to zero. */
export function formatSignedDb(db: number): string {
  const text = oneDecimal(db);
  const n = Number(text);
  if (n > 0) return `+${text}`;
  if (n < 0) return `\u2212${text.slice(1)}`;
  return '0.0';
}

/** The parameters presets recall, in id order. */
export const PARAMETER_KEYS_RECALLED_BY_PRESETS: ParamKey[] = PARAMETER_TABLE.filter((p) => p.recalledByPresets).map(
  (p) => p.key,
);
