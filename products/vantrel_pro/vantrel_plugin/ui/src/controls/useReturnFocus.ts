// Focus goes back to where it came from when a dialog or menu closes.
import { useLayoutEffect, useRef } from 'preact/hooks';

/**
 * Remembers the element focused when the component first renders and, when
 * the component goes away, focuses it again unless focus has already moved
 * somewhere that still exists. An opener that was lost by then (the menu
 * entry that opened a dialog, removed with its menu in the same update)
 * hands over to the element that has focus once that update is done (the
 * menu's own button, which the menu gave focus back to). The return waits
 * for the rest of the update to be committed: the opener may sit in a layer
 * that is inert until then. With no opener left (a layer that opened by
 * itself), focus goes to `fallback`'s element.
 */
export function useReturnFocus(fallback?: () => HTMLElement | null | undefined): void {
  const opener = useRef<Element | null>(document.activeElement);
  const orElse = useRef(fallback);
  orElse.current = fallback;
  // Before the layer's own focus moves (its layout effects come after this one).
  useLayoutEffect(() => {
    if (lost(opener.current)) opener.current = document.activeElement;
    return () => {
      const element = opener.current as HTMLElement | null;
      queueMicrotask(() => {
        if (!lost(document.activeElement)) return;
        if (!lost(element)) element?.focus();
        else orElse.current?.()?.focus();
      });
    };
  }, []);
}

/** Focus on nothing: no element, the body, or an element no longer in the document. */
export const lost = (element: Element | null): boolean =>
  element === null || element === document.body || !element.isConnected;
