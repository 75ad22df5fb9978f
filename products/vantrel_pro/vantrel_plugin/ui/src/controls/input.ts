// Shared rules of pointer, wheel and key input for continuous controls, and
// what they tell assistive technology.
import { paramRange, paramValueText, shownUnit, type ParamKey } from '../app/params';

export const DRAG_THRESHOLD_PX = 3;
export const FINE_FACTOR = 0.1;
const WHEEL_STEP = 0.0002;

export const isFine = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean =>
  e.shiftKey || e.ctrlKey || e.metaKey;

/** The normalised change of one wheel event; 0 when the delta is zero. */
export function wheelChange(e: WheelEvent): number {
  let delta = e.deltaY;
  if (e.shiftKey && delta === 0) delta = e.deltaX;
  delta *= e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 170 : 1;
  const inverted =
    (e as WheelEvent & { webkitDirectionInvertedFromDevice?: boolean }).webkitDirectionInvertedFromDevice === true;
  if (!inverted) delta = -delta;
  const change = delta * WHEEL_STEP;
  return isFine(e) ? change * FINE_FACTOR : change;
}

/** Remembers whether the last two gestures became drags. */
export class GestureHistory {
  private drags: boolean[] = [];

  record(dragged: boolean): void {
    this.drags = [...this.drags.slice(-1), dragged];
  }

  /** A double-click resets only when neither of the last two gestures dragged. */
  get doubleClickResets(): boolean {
    return !this.drags.some(Boolean);
  }
}

/** Normalised change of Page Up and Page Down on a continuous control. */
export const PAGE_STEP = 0.1;

/**
 * The value a navigation key gives a continuous control at `value`: arrows
 * move by `step` (up and right raise), Page Up and Down by PAGE_STEP, Home
 * and End go to the ends; null for any other key. `land` takes a moved value
 * to the nearest one the control shows, so that keys reach every shown value
 * and the default.
 */
export function keyTarget(
  key: string,
  value: number,
  step: number,
  land: (v: number) => number = (v) => v,
): number | null {
  const to = (v: number): number => land(Math.min(1, Math.max(0, v)));
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return to(value + step);
    case 'ArrowDown':
    case 'ArrowLeft':
      return to(value - step);
    case 'PageUp':
      return to(value + PAGE_STEP);
    case 'PageDown':
      return to(value - PAGE_STEP);
    case 'Home':
      return 0;
    case 'End':
      return 1;
    default:
      return null;
  }
}

/**
 * A continuous control's value for assistive technology: the range and value
 * in the parameter's unit and the plug-in's own text of it ("0.0 dB").
 */
export function valueAria(key: ParamKey, value: number) {
  const { min, max } = paramRange(key);
  return {
    'aria-valuemin': min,
    'aria-valuemax': max,
    'aria-valuenow': shownUnit(key, value),
    'aria-valuetext': paramValueText(key, value),
  };
}
