// The Ceiling and Clean Below pills on the waveform display: drag with the
// link rule, Alt-click and double-click reset, typed values, wheel.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  boundDb,
  boundNormalized,
  clamp,
  formatBound,
  nearestShown,
  PARAM_DISPLAY_NAMES,
  paramDefault,
  paramRange,
  paramValueText,
  shownStep,
  shownUnit,
} from '../app/params';
import { lines, useDevice, useStore, useUi } from '../app/providers';
import { WheelGesture } from '../app/wheelGesture';
import { EditableValue } from '../controls/EditableValue';
import {
  DRAG_THRESHOLD_PX,
  FINE_FACTOR,
  GestureHistory,
  isFine,
  keyTarget,
  valueAria,
  wheelChange,
} from '../controls/input';
import { DISPLAY_SPAN_DB } from '../meters/WaveformCanvas';
import { applyLinkRule, type Bound } from './linkRule';

/** Begin, apply with the link rule, and end on both bounds at once. */
export function useBoundsEditor() {
  const store = useStore();
  return useMemo(
    () => ({
      begin(): void {
        store.beginParamEdit('ceiling');
        store.beginParamEdit('cleanBelow');
      },
      end(): void {
        store.endParamEdit('ceiling');
        store.endParamEdit('cleanBelow');
      },
      apply(target: Bound, value: number, linked: boolean): void {
        const v = store.getSnapshot().device?.values;
        if (!v) return;
        const r = applyLinkRule(v.ceiling, v.cleanBelow, target, clamp(value, 0, 1), linked);
        if (r.ceiling !== undefined) store.sendParamValue('ceiling', r.ceiling);
        if (r.cleanBelow !== undefined) store.sendParamValue('cleanBelow', r.cleanBelow);
      },
      value(target: Bound): number {
        const v = store.getSnapshot().device?.values;
        if (!v) return 0;
        return target === 'ceiling' ? v.ceiling : Math.min(v.cleanBelow, v.ceiling);
      },
    }),
    [store],
  );
}

// After a wheel tick on a pill, later wheel events anywhere go to that pill
// until the pointer moves more than 8 px, a press, or the window blurs.
let wheelOwner: { target: Element; x: number; y: number; handle(e: WheelEvent): void } | null = null;
let routing = false;
function routeWheel(): void {
  if (routing) return;
  routing = true;
  window.addEventListener(
    'wheel',
    (e) => {
      if (!wheelOwner || wheelOwner.target.contains(e.target as Node)) return;
      e.preventDefault();
      e.stopPropagation();
      wheelOwner.handle(e);
    },
    { capture: true, passive: false },
  );
  window.addEventListener(
    'pointermove',
    (e) => {
      if (wheelOwner && Math.hypot(e.clientX - wheelOwner.x, e.clientY - wheelOwner.y) > 8) wheelOwner = null;
    },
    true,
  );
  window.addEventListener('pointerdown', () => (wheelOwner = null), true);
  window.addEventListener('blur', () => (wheelOwner = null));
}

interface Props {
  bound: Bound;
  value: number;
  y: number;
  x: number;
  displayHeight: number;
  storedLink: boolean;
  alt: boolean;
  softClipOn: boolean;
}

export function ClipHandle({ bound, value, y, x, displayHeight, storedLink, alt, softClipOn }: Props) {
  const { t, hint } = useUi();
  const editor = useBoundsEditor();
  const { values } = useDevice();
  const history = useMemo(() => new GestureHistory(), []);
  const wheel = useMemo(() => new WheelGesture(), []);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: number; y: number; alt: boolean; hitValue: boolean; dragged: boolean; db: number } | null>(
    null,
  );
  const [editing, setEditing] = useState(false);
  const [hover, setHover] = useState(false);
  const name = PARAM_DISPLAY_NAMES[bound];
  const help = bound === 'ceiling' ? t.controlHelp.ceiling : t.controlHelp.cleanBelow;
  const defaultValue = paramDefault(bound);

  useEffect(routeWheel, []);

  const onWheel = (e: WheelEvent): void => {
    e.preventDefault();
    if (drag.current) return;
    const change = wheelChange(e);
    if (change === 0) return;
    wheelOwner = { target: ref.current!, x: e.clientX, y: e.clientY, handle: onWheel };
    wheel.run(
      () => editor.begin(),
      () => editor.end(),
      () => editor.apply(bound, editor.value(bound) + change, e.altKey ? !storedLink : storedLink),
    );
  };

  return (
    <div
      ref={ref}
      class={`clip-handle ${bound} ${hover || editing ? 'expanded' : ''} ${!softClipOn && bound === 'cleanBelow' ? 'muted' : ''}`}
      style={{ top: `${y}px`, left: `${x}px` }}
      title={hint(lines(help, t.operationHints.handle))}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      onPointerDown={(e) => {
        if (e.button !== 0 || editing) return;
        ref.current!.setPointerCapture?.(e.pointerId);
        editor.begin();
        const hitValue = !!(e.target as Element).closest?.('.handle-value');
        drag.current = {
          id: e.pointerId,
          y: e.clientY,
          alt: e.altKey,
          hitValue,
          dragged: false,
          db: boundDb(value, bound),
        };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        const dy = e.clientY - d.y;
        if (!d.dragged && Math.abs(dy) < DRAG_THRESHOLD_PX) return;
        if (dy === 0) return;
        d.dragged = true;
        d.y = e.clientY;
        d.db = clamp(
          d.db - (dy / displayHeight) * DISPLAY_SPAN_DB * (isFine(e) ? FINE_FACTOR : 1),
          paramRange(bound).min,
          paramRange(bound).max,
        );
        editor.apply(bound, boundNormalized(d.db, bound), alt || e.altKey ? !storedLink : storedLink);
      }}
      onPointerUp={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        drag.current = null;
        if (d.alt && !d.dragged) editor.apply(bound, defaultValue, storedLink);
        else if (d.hitValue && !d.dragged) setEditing(true);
        history.record(d.dragged);
        editor.end();
      }}
      onPointerCancel={(e) => {
        if (drag.current?.id !== e.pointerId) return;
        drag.current = null;
        editor.end();
      }}
      onDblClick={(e) => {
        if ((e.target as Element).closest?.('.handle-value') || e.altKey || !history.doubleClickResets) return;
        editor.begin();
        editor.apply(bound, defaultValue, storedLink);
        editor.end();
      }}
      onWheel={onWheel}
    >
      <span class="handle-name" aria-hidden={!(hover || editing)}>
        {name}:
      </span>
      <span class="handle-value">
        <EditableValue
          text={formatBound(value, bound)}
          label={name}
          tooltip={help}
          editing={editing}
          onEditingChange={setEditing}
          pressHandledByParent
          slider={{
            // Clean Below never passes the Ceiling: that is as far as its keys go.
            aria: {
              ...valueAria(bound, value),
              ...(bound === 'cleanBelow' && { 'aria-valuemax': shownUnit('ceiling', values.ceiling) }),
              // Drawn muted while soft clipping is off, and said so.
              ...(bound === 'cleanBelow' &&
                !softClipOn && { 'aria-valuetext': t.access.withoutSoftClip(paramValueText(bound, value)) }),
            },
            // A key moves one shown step (a tenth of a dB), a Page key a tenth
            // of the range, with the stored link, as one gesture each.
            onKey: (e) => {
              const to = keyTarget(e.key, editor.value(bound), shownStep(bound), (v) => nearestShown(bound, v));
              if (to === null) return false;
              editor.begin();
              editor.apply(bound, to, storedLink);
              editor.end();
              return true;
            },
          }}
          onCommit={(db) => {
            editor.begin();
            editor.apply(bound, boundNormalized(db, bound), storedLink);
            editor.end();
          }}
        />
      </span>
    </div>
  );
}
