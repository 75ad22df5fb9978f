// Whether Alt (Option) is held, from key and pointer events; reset on blur.
import { useEffect, useState } from 'preact/hooks';

export function useAltKey(): boolean {
  const [alt, setAlt] = useState(false);
  useEffect(() => {
    const fromEvent = (e: KeyboardEvent | PointerEvent): void => setAlt(e.altKey);
    const reset = (): void => setAlt(false);
    window.addEventListener('keydown', fromEvent, true);
    window.addEventListener('keyup', fromEvent, true);
    window.addEventListener('pointermove', fromEvent, true);
    window.addEventListener('pointerdown', fromEvent, true);
    window.addEventListener('blur', reset);
    return () => {
      window.removeEventListener('keydown', fromEvent, true);
      window.removeEventListener('keyup', fromEvent, true);
      window.removeEventListener('pointermove', fromEvent, true);
      window.removeEventListener('pointerdown', fromEvent, true);
      window.removeEventListener('blur', reset);
    };
  }, []);
  return alt;
}
