// The latency notice and the shown error at the bottom centre. Dismissing
// one with the keyboard leaves focus on the next notice's close button, else
// where focus was before it came to the notices.
import { useRef } from 'preact/hooks';
import { useStore, useStoreSnapshot, useUi } from '../app/providers';
import { firstTabStop } from '../controls/Dialog';
import { MODAL_EXEMPT } from '../controls/modalBackground';

export function Notices() {
  const store = useStore();
  const { error, latencyNotice } = useStoreSnapshot();
  const { t } = useUi();
  const cameFrom = useRef<HTMLElement | null>(null);
  if (!error && latencyNotice === null) return null;
  const dismiss = (close: () => void) => (): void => {
    const back = cameFrom.current;
    close();
    // Once the notice has gone from the page.
    setTimeout(() => {
      if (document.activeElement !== document.body && document.activeElement?.isConnected) return;
      const next =
        document.querySelector<HTMLElement>('.notices .notice-close') ??
        (back?.isConnected ? back : firstTabStop(document.querySelector('.main-layer')));
      next?.focus();
    }, 0);
  };
  return (
    <div
      class="notices"
      {...{ [MODAL_EXEMPT]: '' }}
      onFocusIn={(e) => {
        const from = e.relatedTarget as HTMLElement | null;
        if (from && !e.currentTarget.contains(from)) cameFrom.current = from;
      }}
    >
      {latencyNotice !== null && (
        <div class="notice info" role="status">
          <span>{t.singles.latencyNotice}</span>
          <button
            type="button"
            class="notice-close"
            aria-label={t.common.close}
            title={t.common.close}
            onClick={dismiss(store.dismissLatencyNotice)}
          >
            ×
          </button>
        </div>
      )}
      {error && (
        <div class="notice error" role="alert">
          <span class="selectable">{t.errors[error.kind]}</span>
          <button
            type="button"
            class="notice-close"
            aria-label={t.common.close}
            title={t.common.close}
            onClick={dismiss(store.dismissError)}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
