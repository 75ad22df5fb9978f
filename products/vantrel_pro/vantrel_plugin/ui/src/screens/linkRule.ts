// How a new Ceiling or Clean Below value moves the pair, in normalised
// values. c = Ceiling, b = effective Clean Below (never above c).

export type Bound = 'ceiling' | 'cleanBelow';

export interface BoundValues {
  ceiling?: number;
  cleanBelow?: number;
}

export function applyLinkRule(
  ceiling: number,
  storedCleanBelow: number,
  target: Bound,
  t: number,
  linked: boolean,
): BoundValues {
  const c = ceiling;
  const b = Math.min(storedCleanBelow, ceiling);
  const out: BoundValues = {};
  if (linked) {
    const current = target === 'ceiling' ? c : b;
    const d = Math.min(1 - c, Math.max(-b, t - current));
    out.ceiling = c + d;
    out.cleanBelow = b + d;
  } else if (target === 'cleanBelow') {
    out.cleanBelow = Math.min(t, c);
  } else {
    out.ceiling = t;
    if (b > t) out.cleanBelow = t;
  }
  if (storedCleanBelow > c && out.cleanBelow === undefined) out.cleanBelow = b;
  return out;
}
