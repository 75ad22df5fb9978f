// Horizontal parameter slider: track click, drag, fine drag, Alt-click and
// double-click reset, wheel, arrow, Page and Home/End keys.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { clamp, type ParamKey } from '../app/params';
import { DRAG_THRESHOLD_PX, FINE_FACTOR, GestureHistory, isFine, valueAria } from './input';
import { useParamGesture } from './useParamGesture';

interface Props {
  paramKey: ParamKey;
  value: number;
  defaultValue: number;
  label: string;
  title?: string;
  inset?: number;
  step?: number;
  disabled?: boolean;
  dimmed?: boolean;
  class?: string;
}

const easeOut = (t: number): number => 1 - (1 - t) * (1 - t);

/** The handle is 4 px wide at value x 100 % + 4 - 12 x value px: its centre travels the width less 12 px. */
const HANDLE_TRAVEL_MARGIN = 12;

export function Slider(props: Props) {
  const { paramKey, value, defaultValue, disabled } = props;
  const inset = props.inset ?? 6;
  const gesture = useParamGesture(paramKey);
  const history = useMemo(() => new GestureHistory(), []);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: number; x: number; alt: boolean; dragged: boolean; value: number } | null>(null);
  const [shown, setShown] = useState(value);
  const anim = useRef<number | null>(null);

  useEffect(() => {
    if (anim.current === null) setShown(value);
  }, [value]);

  const animateTo = (from: number, to: number): void => {
    const start = performance.now();
    const step = (now: number): void => {
      const t = Math.min(1, (now - start) / 100);
      setShown(from + (to - from) * easeOut(t));
      anim.current = t < 1 ? requestAnimationFrame(step) : null;
      if (t >= 1) setShown(to);
    };
    if (anim.current !== null) cancelAnimationFrame(anim.current);
    anim.current = requestAnimationFrame(step);
  };

  const onPointerDown = (e: PointerEvent): void => {
    if (disabled || e.button !== 0) return;
    const el = ref.current!;
    el.setPointerCapture?.(e.pointerId);
    gesture.begin();
    let start = value;
    if (!e.altKey && !isFine(e)) {
      const rect = el.getBoundingClientRect();
      const usable = rect.width - 2 * inset;
      const handleX = rect.left + inset + value * usable;
      if (Math.abs(e.clientX - handleX) > 10 && usable > 0) {
        start = clamp((e.clientX - rect.left - inset) / usable, 0, 1);
        animateTo(value, start);
        gesture.send(start);
      }
    }
    drag.current = { id: e.pointerId, x: e.clientX, alt: e.altKey, dragged: false, value: start };
  };

  const onPointerMove = (e: PointerEvent): void => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    const dx = e.clientX - d.x;
    if (d.alt && !d.dragged && Math.abs(dx) < DRAG_THRESHOLD_PX) return;
    if (dx === 0) return;
    d.dragged = true;
    d.x = e.clientX;
    // The handle follows the pointer: a move is a share of the handle's travel, not of the whole width.
    const travel = (ref.current?.getBoundingClientRect().width ?? 0) - HANDLE_TRAVEL_MARGIN;
    if (travel <= 0) return;
    d.value = clamp(d.value + (dx / travel) * (isFine(e) ? FINE_FACTOR : 1), 0, 1);
    gesture.send(d.value);
  };

  const finish = (e: PointerEvent, cancelled: boolean): void => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    drag.current = null;
    if (!cancelled && d.alt && !d.dragged) gesture.send(defaultValue);
    history.record(d.dragged);
    gesture.end();
  };

  const fill = shown <= 0 ? '0px' : `calc(${shown * 100}% + ${10 * (1 - shown)}px)`;
  const handle = `calc(${shown * 100}% + ${4 - HANDLE_TRAVEL_MARGIN * shown}px)`;
  return (
    <div
      ref={ref}
      class={`slider ${props.class ?? ''} ${props.dimmed ? 'dimmed' : ''} ${disabled ? 'disabled' : ''}`}
      role="slider"
      tabIndex={disabled ? -1 : 0}
      aria-label={props.label}
      {...valueAria(paramKey, value)}
      aria-disabled={disabled}
      title={props.title}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={(e) => finish(e, false)}
      onPointerCancel={(e) => finish(e, true)}
      onDblClick={() => {
        if (!disabled && history.doubleClickResets) gesture.set(defaultValue);
      }}
      onWheel={(e) => gesture.wheel(e, !disabled && !drag.current)}
      onKeyDown={(e) => {
        if (!disabled) gesture.keyDown(e, props.step ?? 0.01);
      }}
      onKeyUp={gesture.keyUp}
      onBlur={gesture.keyCancel}
    >
      <div class="slider-track">
        <span class="slider-dot" style={{ left: '25%' }} />
        <span class="slider-dot" style={{ left: '50%' }} />
        <span class="slider-dot" style={{ left: '75%' }} />
        <div class="slider-fill" style={{ width: fill }} />
        <div class="slider-handle" style={{ left: handle }} />
      </div>
    </div>
  );
}
