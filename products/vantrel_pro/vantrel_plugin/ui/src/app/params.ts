// The ten host parameters by key, and the value mappings the screens show.
// Values are always normalised (0..1); toggles count as on from 0.5.

export const PARAM_DISPLAY_NAMES = {
  inputGain: 'Input Gain',
  outputGain: 'Output Gain',
  bypass: 'Bypass',
  dryWet: 'Dry/Wet',
  cleanBelow: 'Clean Below',
  ceiling: 'Ceiling',
  inflate: 'Inflate',
  inflateEnable: 'Inflate Enable',
  softClipEnable: 'Soft Clip Enable',
  curve: 'Curve',
} as const;

export type ParamKey = keyof typeof PARAM_DISPLAY_NAMES;
export const PARAM_KEYS = Object.keys(PARAM_DISPLAY_NAMES) as ParamKey[];

export type ParamValues = Record<ParamKey, number>;

export const isOn = (v: number): boolean => v >= 0.5;

export const clamp = (x: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, x));

/** Input and Output Gain: -24..+12 dB. */
export const gainDb = (v: number): number => -24 + 36 * v;
export const gainNormalized = (db: number): number => clamp((db + 24) / 36, 0, 1);

/** Ceiling and Clean Below: -24..0 dB. */
export const boundDb = (v: number): number => -24 + 24 * v;
export const boundNormalized = (db: number): number => clamp((db + 24) / 24, 0, 1);

const oneDecimal = (x: number): string => {
  const r = Math.round(x * 10) / 10;
  return (Object.is(r, -0) ? 0 : r).toFixed(1);
};

export function formatGain(v: number): string {
  const text = oneDecimal(gainDb(v));
  return `${Number(text) > 0 ? '+' : ''}${text}dB`;
}

export function formatBound(v: number): string {
  return `${oneDecimal(boundDb(v))}dB`;
}

export function formatOneDecimal(x: number): string {
  return oneDecimal(x);
}

/** Rounds half away from zero. */
export function roundHalfAway(x: number): number {
  return Math.sign(x) * Math.round(Math.abs(x));
}

export function formatCurve(v: number): string {
  const k = roundHalfAway((2 * v - 1) * 100) || 0;
  return k > 0 ? `+${k}` : `${k}`;
}
export const curveNormalized = (t: number): number => clamp((t + 100) / 200, 0, 1);

export const formatPercent = (v: number): string => `${Math.round(100 * v)}%`;
export const percentNormalized = (p: number): number => clamp(p / 100, 0, 1);

/**
 * The first number in a typed text: NFKC, U+2212 read as "-", then an
 * optional sign, digits, an optional point and digits. Null when none.
 */
export function parseTypedNumber(text: string): number | null {
  const normalised = text.normalize('NFKC').replace(/\u2212/g, '-');
  const m = /[+-]?(?:\d+(?:\.\d*)?|\.\d+)/.exec(normalised);
  if (!m) return null;
  const n = Number(m[0]);
  return Number.isFinite(n) ? n : null;
}

/** Effective Clean Below: never above the Ceiling. */
export const effectiveCleanBelow = (values: Pick<ParamValues, 'cleanBelow' | 'ceiling'>): number =>
  Math.min(values.cleanBelow, values.ceiling);

export const DEFAULTS = {
  ceiling: boundNormalized(0),
  cleanBelow: boundNormalized(-3),
  gain: gainNormalized(0),
  curve: 0.5,
  inflate: 0,
  dryWet: 1,
} as const;

/** Signed one-decimal dB with U+2212 for negatives; "0.0" for values that round to zero. */
export function formatSignedDb(db: number): string {
  const text = oneDecimal(db);
  const n = Number(text);
  if (n > 0) return `+${text}`;
  if (n < 0) return `\u2212${text.slice(1)}`;
  return '0.0';
}
