// The header: product identity, preset bar, monitor group, guide and settings.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useStore, useUi } from '../app/providers';
import { PRODUCT_NAME, PRODUCT_VERSION, fill } from '../content/locale';
import { PresetBar } from '../presets/PresetBar';
import { MonitorGroup } from './MonitorGroup';

/** The version shows only while logo + 12 + name + 8 + version fits. */
export const versionFits = (column: number, logo: number, name: number, version: number): boolean =>
  logo + 12 + name + 8 + version <= column;

function Identity({ onAbout }: { onAbout(): void }) {
  const { t } = useUi();
  const column = useRef<HTMLDivElement>(null);
  const logo = useRef<HTMLButtonElement>(null);
  const name = useRef<HTMLButtonElement>(null);
  const version = useRef<HTMLSpanElement>(null);
  const [fits, setFits] = useState(true);
  const about = fill(t.common.about, { product: PRODUCT_NAME });

  useLayoutEffect(() => {
    const measure = (): void => {
      const w = (el: HTMLElement | null): number => el?.getBoundingClientRect().width ?? 0;
      setFits(versionFits(w(column.current), w(logo.current), w(name.current), version.current?.scrollWidth ?? 0));
    };
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    for (const el of [column.current, logo.current, name.current]) if (el) observer.observe(el);
    return () => observer.disconnect();
  }, []);

  return (
    <div class="header-left identity" ref={column}>
      <h1 class="visually-hidden">{PRODUCT_NAME}</h1>
      <button ref={logo} type="button" class="logo-mark" aria-label={about} title={about} onClick={onAbout}>
        <svg viewBox="0 0 24 24" width="24" height="24" aria-hidden="true">
          <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" stroke-width="2.5" />
          <path d="M12 6 V18" stroke="currentColor" stroke-width="2.5" />
        </svg>
      </button>
      <button ref={name} type="button" class="product-name" title={about} onClick={onAbout}>
        {PRODUCT_NAME}
      </button>
      <span
        ref={version}
        class="product-version"
        style={fits ? undefined : { visibility: 'hidden', position: 'absolute' }}
      >
        v{PRODUCT_VERSION}
      </span>
    </div>
  );
}

export function Header(props: { width: number; onAbout(): void; onPresets(): void; onSettings(): void }) {
  const store = useStore();
  const { t, hint } = useUi();
  return (
    <header class="main-header">
      <Identity onAbout={props.onAbout} />
      <div class="header-center">
        <PresetBar onNameClick={props.onPresets} />
      </div>
      <div class="header-right">
        <MonitorGroup width={props.width} />
        <button
          type="button"
          class="button guide-button"
          title={t.common.userGuide}
          onClick={() => void store.openHelpDocument()}
        >
          {t.common.userGuide}
        </button>
        <button
          type="button"
          class="icon-button settings-button"
          aria-label={t.common.settings}
          title={hint(t.hints.settings, t.common.settings)}
          onClick={props.onSettings}
        >
          <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
            <circle cx="10" cy="10" r="3" fill="none" stroke="currentColor" stroke-width="1.6" />
            <path
              d="M10 2 V5 M10 15 V18 M2 10 H5 M15 10 H18 M4.3 4.3 L6.4 6.4 M13.6 13.6 L15.7 15.7 M4.3 15.7 L6.4 13.6 M13.6 6.4 L15.7 4.3"
              stroke="currentColor"
              stroke-width="1.6"
            />
          </svg>
        </button>
      </div>
    </header>
  );
}
