// Hands keyboard focus back to the host window whenever the page does not
// need it, and keeps keys of text entry (Enter, input-method composition)
// from reaching the page's shortcuts. An ordinary browser has no host window:
// there focus stays on the page and Space presses what it is on.
import { frontendRuntime } from './frontendRuntime';
import { isExternalBrowser } from './webviewBridge';

const NON_TEXT_INPUT_TYPES = new Set([
  'button',
  'checkbox',
  'color',
  'file',
  'hidden',
  'image',
  'radio',
  'range',
  'reset',
  'submit',
]);

export function isEditable(element: Element | null | undefined): boolean {
  if (!element) return false;
  const html = element as HTMLElement;
  if (html.isContentEditable || html.getAttribute?.('contenteditable') === 'true') return true;
  const tag = element.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') {
    const type = (element.getAttribute('type') ?? 'text').toLowerCase();
    return !NON_TEXT_INPUT_TYPES.has(type);
  }
  return false;
}

/** True while an input method composes: the composing flag or key code 229. */
export function isComposing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

/** Whether a host window takes the keyboard when the page is done with it (the web view's road). */
export const hostWindowTakesFocus = (): boolean => !isExternalBrowser();

export function restoreHostFocus(element?: Element | null): void {
  if (!hostWindowTakesFocus()) return;
  if (isEditable(element ?? null) || isEditable(document.activeElement)) return;
  setTimeout(() => {
    if (isEditable(document.activeElement)) return;
    frontendRuntime.focusHostWindow().catch(() => {});
  }, 0);
}

let installed = false;

export function installHostKeyRouting(): () => void {
  if (installed) throw new Error('Host key routing is already installed');
  installed = true;

  let composing = false;
  const keysDownWhileComposing = new Set<string>();
  const enterConsumed = new Set<string>();

  const onPointerUp = (event: PointerEvent): void => {
    const target = event.target as Element | null;
    if (target?.tagName === 'SELECT' || target?.closest?.('select')) return;
    restoreHostFocus(target);
  };
  const onChange = (event: Event): void => {
    const target = event.target as Element | null;
    if (!isEditable(target)) restoreHostFocus(target);
  };
  const onFocusOut = (event: FocusEvent): void => {
    const from = event.target as Element | null;
    const to = event.relatedTarget as Element | null;
    if (!isEditable(from) || isEditable(to)) return;
    setTimeout(() => {
      if (document.hasFocus()) restoreHostFocus();
    }, 0);
  };
  const stopAll = (event: Event): void => {
    event.stopImmediatePropagation();
    event.stopPropagation();
  };

  // Capturing on the window: runs before any page handler.
  const onKeyCapture = (event: KeyboardEvent): void => {
    const code = event.code || event.key;
    if (event.type === 'keydown' && (composing || isComposing(event))) {
      keysDownWhileComposing.add(code);
      stopAll(event);
      return;
    }
    if (event.type !== 'keydown' && (composing || isComposing(event) || keysDownWhileComposing.has(code))) {
      if (event.type === 'keyup') keysDownWhileComposing.delete(code);
      stopAll(event);
    }
  };

  // Bubbling on the window: runs after the page's own handlers.
  const onKeyBubble = (event: KeyboardEvent): void => {
    const target = event.target as Element | null;
    const code = event.code || event.key;
    if (event.key === 'Enter' && isEditable(target)) {
      if (event.type === 'keydown') enterConsumed.add(code);
      if (event.type === 'keydown' || event.type === 'keypress' || enterConsumed.has(code)) {
        if (event.type === 'keyup') enterConsumed.delete(code);
        event.preventDefault();
        event.stopPropagation();
      }
      return;
    }
    if (
      hostWindowTakesFocus() &&
      event.type === 'keydown' &&
      (event.key === ' ' || event.code === 'Space') &&
      !isEditable(target) &&
      !event.defaultPrevented
    ) {
      event.preventDefault();
      restoreHostFocus(target);
    }
  };

  const onCompositionStart = (): void => {
    composing = true;
  };
  const onCompositionEnd = (): void => {
    composing = false;
  };
  const onBlur = (): void => {
    composing = false;
    keysDownWhileComposing.clear();
    enterConsumed.clear();
  };

  window.addEventListener('pointerup', onPointerUp, true);
  window.addEventListener('change', onChange, true);
  window.addEventListener('focusout', onFocusOut, true);
  for (const type of ['keydown', 'keypress', 'keyup'] as const) {
    window.addEventListener(type, onKeyCapture, true);
    window.addEventListener(type, onKeyBubble, false);
  }
  window.addEventListener('compositionstart', onCompositionStart, true);
  window.addEventListener('compositionend', onCompositionEnd, true);
  window.addEventListener('blur', onBlur);

  return () => {
    window.removeEventListener('pointerup', onPointerUp, true);
    window.removeEventListener('change', onChange, true);
    window.removeEventListener('focusout', onFocusOut, true);
    for (const type of ['keydown', 'keypress', 'keyup'] as const) {
      window.removeEventListener(type, onKeyCapture, true);
      window.removeEventListener(type, onKeyBubble, false);
    }
    window.removeEventListener('compositionstart', onCompositionStart, true);
    window.removeEventListener('compositionend', onCompositionEnd, true);
    window.removeEventListener('blur', onBlur);
    installed = false;
  };
}
