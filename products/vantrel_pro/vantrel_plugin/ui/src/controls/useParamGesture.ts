// One parameter edit as a gesture, plus its wheel gesture.
import { useMemo } from 'preact/hooks';
import { useStore } from '../app/providers';
import type { ParamKey } from '../app/params';
import { WheelGesture } from '../app/wheelGesture';
import { wheelChange } from './input';

export function useParamGesture(key: ParamKey) {
  const store = useStore();
  return useMemo(() => {
    const wheel = new WheelGesture();
    return {
      begin: () => store.beginParamEdit(key),
      send: (v: number) => store.sendParamValue(key, Math.min(1, Math.max(0, v))),
      end: () => store.endParamEdit(key),
      set: (v: number) => store.setParam(key, Math.min(1, Math.max(0, v))),
      current: () => store.getSnapshot().device?.values[key] ?? 0,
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
