// The 46 px gain knob: vertical drag, fine drag, Alt-click and double-click
// reset to 0 dB, wheel, arrow, Page and Home/End keys, right-click for the
// gain-match menu.
import { useMemo, useRef } from 'preact/hooks';
import { clamp, paramDefault, type ParamKey } from '../app/params';
import { DRAG_THRESHOLD_PX, FINE_FACTOR, GestureHistory, isFine, valueAria } from './input';
import { useParamGesture } from './useParamGesture';

const SIZE = 46;
const SWEEP = 135;
/** Normalised change of one arrow key: 1 % of the range, landing on the nearest shown tenth of a dB. */
const KEY_STEP = 0.01;

function arcPath(cx: number, cy: number, r: number, fromDeg: number, toDeg: number): string {
  const p = (deg: number): [number, number] => {
    const rad = ((deg - 90) * Math.PI) / 180;
    return [cx + r * Math.cos(rad), cy + r * Math.sin(rad)];
  };
  const [x0, y0] = p(fromDeg);
  const [x1, y1] = p(toDeg);
  const large = Math.abs(toDeg - fromDeg) > 180 ? 1 : 0;
  const sweep = toDeg > fromDeg ? 1 : 0;
  return `M ${x0} ${y0} A ${r} ${r} 0 ${large} ${sweep} ${x1} ${y1}`;
}

export const knobAngle = (v: number): number => -SWEEP + 2 * SWEEP * clamp(v, 0, 1);

interface Props {
  paramKey: ParamKey;
  value: number;
  label: string;
  title?: string;
  onContextMenu(e: MouseEvent): void;
}

export function GainKnob({ paramKey, value, label, title, onContextMenu }: Props) {
  const gesture = useParamGesture(paramKey);
  const history = useMemo(() => new GestureHistory(), []);
  const drag = useRef<{ id: number; y: number; alt: boolean; dragged: boolean; value: number } | null>(null);
  const angle = knobAngle(value);
  const zero = knobAngle(paramDefault(paramKey));
  const c = SIZE / 2 + 8;
  const ringR = SIZE / 2 + 6;
  return (
    <div
      class="gain-knob"
      role="slider"
      tabIndex={0}
      aria-label={label}
      {...valueAria(paramKey, value)}
      title={title}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
        gesture.begin();
        drag.current = { id: e.pointerId, y: e.clientY, alt: e.altKey, dragged: false, value };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        const dy = e.clientY - d.y;
        if (d.alt && !d.dragged && Math.abs(dy) < DRAG_THRESHOLD_PX) return;
        if (dy === 0) return;
        d.dragged = true;
        d.y = e.clientY;
        d.value = clamp(d.value + (-dy / 200) * (isFine(e) ? FINE_FACTOR : 1), 0, 1);
        gesture.send(d.value);
      }}
      onPointerUp={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        drag.current = null;
        if (d.alt && !d.dragged) gesture.send(paramDefault(paramKey));
        history.record(d.dragged);
        gesture.end();
      }}
      onPointerCancel={(e) => {
        if (drag.current?.id !== e.pointerId) return;
        drag.current = null;
        gesture.end();
      }}
      onDblClick={() => {
        if (history.doubleClickResets) gesture.set(paramDefault(paramKey));
      }}
      onWheel={(e) => gesture.wheel(e, !drag.current)}
      onKeyDown={(e) => {
        if (!drag.current) gesture.keyDown(e, KEY_STEP);
      }}
      onKeyUp={gesture.keyUp}
      onBlur={gesture.keyCancel}
      onContextMenu={(e) => {
        e.preventDefault();
        onContextMenu(e);
      }}
    >
      <svg width={SIZE + 16} height={SIZE + 16} viewBox={`0 0 ${SIZE + 16} ${SIZE + 16}`} aria-hidden="true">
        <path class="knob-track" d={arcPath(c, c, ringR, -SWEEP, SWEEP)} />
        {Math.abs(angle - zero) < 0.5 ? (
          <circle
            class="knob-value-dot"
            cx={c + ringR * Math.sin((angle * Math.PI) / 180)}
            cy={c - ringR * Math.cos((angle * Math.PI) / 180)}
            r={1.5}
          />
        ) : (
          <path class="knob-value-arc" d={arcPath(c, c, ringR, Math.min(zero, angle), Math.max(zero, angle))} />
        )}
        <circle class="knob-body" cx={c} cy={c} r={SIZE / 2} />
        <line
          class="knob-pointer"
          x1={c}
          y1={c}
          x2={c + (SIZE / 2 - 5) * Math.sin((angle * Math.PI) / 180)}
          y2={c - (SIZE / 2 - 5) * Math.cos((angle * Math.PI) / 180)}
        />
      </svg>
    </div>
  );
}
