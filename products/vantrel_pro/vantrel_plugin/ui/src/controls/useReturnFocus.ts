// Focus goes back to where it came from when a dialog or menu closes.
import { useEffect, useRef } from 'preact/hooks';

/**
 * Remembers the element focused when the component first renders and, when
 * the component goes away, focuses it again unless focus has already moved
 * somewhere that still exists. The return waits for the rest of the update
 * to be committed: the opener may sit in a layer that is inert until then.
 */
export function useReturnFocus(): void {
  const opener = useRef<Element | null>(document.activeElement);
  useEffect(
    () => () => {
      const element = opener.current as HTMLElement | null;
      queueMicrotask(() => {
        const now = document.activeElement;
        const lost = now === null || now === document.body || !now.isConnected;
        if (lost && element?.isConnected) element.focus();
      });
    },
    [],
  );
}
