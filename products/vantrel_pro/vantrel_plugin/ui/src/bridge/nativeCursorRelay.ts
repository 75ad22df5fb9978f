// Relays the page's CSS cursor to the native window, for the one host family
// whose plug-in window ignores the web view's cursor. Never on Windows.
import { frontendRuntime, type FrontendRuntimeContext } from './frontendRuntime';

const PASSED_THROUGH = new Set([
  'alias',
  'all-scroll',
  'cell',
  'col-resize',
  'context-menu',
  'copy',
  'crosshair',
  'e-resize',
  'ew-resize',
  'grab',
  'grabbing',
  'help',
  'move',
  'n-resize',
  'ne-resize',
  'nesw-resize',
  'no-drop',
  'none',
  'not-allowed',
  'ns-resize',
  'nw-resize',
  'nwse-resize',
  'pointer',
  'progress',
  'row-resize',
  's-resize',
  'se-resize',
  'sw-resize',
  'text',
  'vertical-text',
  'w-resize',
  'wait',
  'zoom-in',
  'zoom-out',
]);

export function cursorIntent(cssCursor: string): string {
  const c = cssCursor.trim().toLowerCase();
  if (c === 'auto' || c === 'default') return 'arrow';
  return PASSED_THROUGH.has(c) ? c : 'unsupported';
}

export function relayEnabled(context: FrontendRuntimeContext): boolean {
  return (
    context.os === 'macos' &&
    context.pluginFormat === 'vst3' &&
    (context.hostFamily === 'steinberg-cubase' || context.hostFamily === 'steinberg-cubase-bridged')
  );
}

export class NativeCursorRelay {
  private last: string | null = null;
  private readonly disposers: Array<() => void> = [];

  constructor() {
    const onPointer = (event: PointerEvent): void => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      const intent = cursorIntent(getComputedStyle(target).cursor || 'auto');
      if (intent !== this.last) this.send(intent, `css-change:${event.type}`);
    };
    this.listen(window, 'pointerover', onPointer as EventListener, true);
    this.listen(window, 'pointermove', onPointer as EventListener, true);
    this.listen(window, 'pointerout', onPointer as EventListener, true);
    this.listen(document, 'mouseleave', () => this.send('arrow', 'document-mouseleave'));
    this.listen(window, 'blur', () => this.send('arrow', 'window-blur'));
    this.listen(window, 'pagehide', () => this.send('arrow', 'pagehide'));
    this.listen(window, 'pointercancel', () => this.send('arrow', 'pointercancel'), true);
  }

  dispose(): void {
    for (const d of this.disposers.splice(0)) d();
    this.send('arrow', 'dispose');
  }

  private listen(target: EventTarget, type: string, fn: EventListener, capture = false): void {
    target.addEventListener(type, fn, capture);
    this.disposers.push(() => target.removeEventListener(type, fn, capture));
  }

  private send(intent: string, reason: string): void {
    this.last = intent;
    frontendRuntime.applyNativeCursor(intent, reason).catch(() => {});
  }
}

/** Starts the relay when the runtime context asks for it; null otherwise. */
export function startNativeCursorRelay(context: FrontendRuntimeContext): NativeCursorRelay | null {
  return relayEnabled(context) ? new NativeCursorRelay() : null;
}
