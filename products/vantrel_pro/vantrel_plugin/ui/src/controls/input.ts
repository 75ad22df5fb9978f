// Shared rules of pointer and wheel input for continuous controls.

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
 * and End go to the ends; null for any other key.
 */
export function keyTarget(key: string, value: number, step: number): number | null {
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return Math.min(1, value + step);
    case 'ArrowDown':
    case 'ArrowLeft':
      return Math.max(0, value - step);
    case 'PageUp':
      return Math.min(1, value + PAGE_STEP);
    case 'PageDown':
      return Math.max(0, value - PAGE_STEP);
    case 'Home':
      return 0;
    case 'End':
      return 1;
    default:
      return null;
  }
}
