// One parameter edit as a gesture, plus its wheel and keyboard gestures.
import { useMemo } from 'preact/hooks';
import { useStore } from '../app/providers';
import { nearestShown, shownStep, type ParamKey } from '../app/params';
import { WheelGesture } from '../app/wheelGesture';
import { isFine, keyTarget, wheelChange } from './input';

export function useParamGesture(key: ParamKey) {
  const store = useStore();
  return useMemo(() => {
    const wheel = new WheelGesture();
    // Navigation keys held down; the keyboard gesture lasts while any is.
    const held = new Set<string>();
    const endKeys = (): void => {
      if (!held.size) return;
      held.clear();
      store.endParamEdit(key);
    };
    return {
      begin: () => store.beginParamEdit(key),
      send: (v: number) => store.sendParamValue(key, Math.min(1, Math.max(0, v))),
      end: () => store.endParamEdit(key),
      set: (v: number) => store.setParam(key, Math.min(1, Math.max(0, v))),
      current: () => store.getSnapshot().device?.values[key] ?? 0,
      /**
       * Arrows (by `step`, or one shown step while a fine modifier is held),
       * Page Up/Down and Home/End, each landing on the nearest value the page
       * shows. A run of keys is one gesture: it begins with the first key and
       * ends when the last held key is released or focus leaves the control.
       */
      keyDown(e: KeyboardEvent, step: number): void {
        const v = store.getSnapshot().device?.values[key] ?? 0;
        const target = keyTarget(e.key, v, isFine(e) ? shownStep(key) : step, (x) => nearestShown(key, x));
        if (target === null) return;
        e.preventDefault();
        if (!held.size) store.beginParamEdit(key);
        held.add(e.key);
        if (target !== v) store.sendParamValue(key, target);
      },
      keyUp(e: KeyboardEvent): void {
        if (held.delete(e.key) && !held.size) store.endParamEdit(key);
      },
      /** Ends a keyboard gesture whose keys were never released here. */
      keyCancel: endKeys,
      wheel(e: WheelEvent, enabled = true): void {
        e.preventDefault();
        if (!enabled) return;
        const change = wheelChange(e);
        if (change === 0) return;
        wheel.run(
          () => store.beginParamEdit(key),
          () => store.endParamEdit(key),
          () => {
            const v = store.getSnapshot().device?.values[key] ?? 0;
            store.sendParamValue(key, Math.min(1, Math.max(0, v + change)));
          },
        );
      },
    };
  }, [store, key]);
}
