// The device-state provider and the product UI provider (locale, hover help).
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import { TEXTS, type Locale, type LocaleTexts } from '../content/locale';
import type { DeviceState } from './deviceTypes';
import type { DeviceStore, StoreSnapshot } from './deviceStore';

const StoreContext = createContext<DeviceStore | null>(null);

export function useStore(): DeviceStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error('VantrelDeviceProvider is missing above this component');
  return store;
}

export function useStoreSnapshot(): StoreSnapshot {
  const store = useStore();
  const [snapshot, setSnapshot] = useState(store.getSnapshot());
  useEffect(() => {
    setSnapshot(store.getSnapshot());
    return store.subscribe(() => setSnapshot(store.getSnapshot()));
  }, [store]);
  return snapshot;
}

/** The device state; only inside the ready screens. */
export function useDevice(): DeviceState {
  const device = useStoreSnapshot().device;
  if (!device) throw new Error('Device state is not loaded');
  return device;
}

export function VantrelDeviceProvider({ store, children }: { store: DeviceStore; children: ComponentChildren }) {
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

export interface ProductUi {
  locale: Locale;
  t: LocaleTexts;
  /** The tooltip while hover help is shown, else the fallback. */
  hint(tooltip: string, fallback?: string): string | undefined;
}

const UiContext = createContext<ProductUi | null>(null);

export function ProductUiProvider({ children }: { children: ComponentChildren }) {
  const { device, locale } = useStoreSnapshot();
  const shown = (device?.hoverHelp ?? 'shown') === 'shown';
  const value: ProductUi = {
    locale,
    t: TEXTS[locale],
    hint: (tooltip, fallback) => (shown ? tooltip : fallback),
  };
  return <UiContext.Provider value={value}>{children}</UiContext.Provider>;
}

export function useUi(): ProductUi {
  const ui = useContext(UiContext);
  if (!ui) throw new Error('ProductUiProvider is missing above this component');
  return ui;
}

/** Joins tooltip pieces with line breaks, skipping empty ones. */
export function lines(...pieces: Array<string | undefined | false>): string {
  return pieces.filter((p): p is string => typeof p === 'string').join('\n');
}
