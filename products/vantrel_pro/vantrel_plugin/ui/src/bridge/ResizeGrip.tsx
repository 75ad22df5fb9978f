import { useMemo } from 'preact/hooks';
import { frontendRuntime } from './frontendRuntime';
import { restoreHostFocus } from './hostKeyRouting';
import { ResizeDragController } from './resizeDrag';

/** The 20 x 20 px grip in the page's bottom-right corner; inert while a blocking overlay is up. */
export function ResizeGrip({ label, blocked = false }: { label: string; blocked?: boolean }) {
  const controller = useMemo(() => new ResizeDragController(frontendRuntime, () => restoreHostFocus()), []);
  const pointerId = useMemo(() => ({ current: -1 }), []);
  return (
    <button
      type="button"
      class="resize-grip"
      inert={blocked}
      aria-label={label}
      title={label}
      onPointerDown={(e) => {
        if (e.button !== 0 || !e.isPrimary) return;
        pointerId.current = e.pointerId;
        controller.begin(e, window.innerWidth, window.innerHeight);
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
        e.preventDefault();
      }}
      onPointerMove={(e) => {
        if (e.pointerId === pointerId.current) controller.move(e);
      }}
      onPointerUp={(e) => {
        if (e.pointerId !== pointerId.current) return;
        pointerId.current = -1;
        controller.release(e);
      }}
      onPointerCancel={(e) => {
        if (e.pointerId !== pointerId.current) return;
        pointerId.current = -1;
        controller.cancel();
      }}
    >
      <svg viewBox="0 0 20 20" width="20" height="20" aria-hidden="true">
        <path d="M18 8 L8 18 M18 13 L13 18" stroke="currentColor" stroke-width="1.5" fill="none" />
      </svg>
    </button>
  );
}
