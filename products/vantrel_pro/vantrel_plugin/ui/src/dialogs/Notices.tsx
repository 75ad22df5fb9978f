// The latency notice and the shown error at the bottom centre. Dismissing
// one with the keyboard leaves focus on the next notice's close button, else
// where focus was before it came to the notices. Each notice is told once, as
// it comes, in the display language then in force; a later change of language
// redraws it without telling it again.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useStore, useStoreSnapshot, useUi } from '../app/providers';
import { firstTabStop } from '../controls/Dialog';
import { MODAL_EXEMPT } from '../controls/modalBackground';

// How long a notice's words, as told when it came, stay in its live region.
const TOLD_MS = 2000;

/** A key per notice shown: the same one drawn again keeps it, a new one takes the next. */
const noticeKeys = new WeakMap<object, number>();
let lastNoticeKey = 0;
function noticeKey(notice: object): number {
  let key = noticeKeys.get(notice);
  if (key === undefined) {
    key = ++lastNoticeKey;
    noticeKeys.set(notice, key);
  }
  return key;
}

/**
 * One notice: its words, as first drawn, in its live region; they leave it
 * after TOLD_MS (which says nothing), and the drawn words, in the language in
 * force, are read from then on.
 */
function Notice({ kind, text, children }: { kind: 'info' | 'error'; text: string; children: ComponentChildren }) {
  const [told, setTold] = useState(text);
  useEffect(() => {
    const done = setTimeout(() => setTold(''), TOLD_MS);
    return () => clearTimeout(done);
  }, []);
  return (
    <div class={`notice ${kind}`}>
      <span class="visually-hidden" role={kind === 'error' ? 'alert' : 'status'}>
        {told}
      </span>
      <span class="selectable" aria-hidden={told !== '' ? 'true' : undefined}>
        {text}
      </span>
      {children}
    </div>
  );
}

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
        <Notice key={`latency-${latencyNotice}`} kind="info" text={t.singles.latencyNotice}>
          <button
            type="button"
            class="notice-close"
            aria-label={t.common.close}
            title={t.common.close}
            onClick={dismiss(store.dismissLatencyNotice)}
          >
            ×
          </button>
        </Notice>
      )}
      {error && (
        <Notice key={noticeKey(error)} kind="error" text={t.errors[error.kind]}>
          <button
            type="button"
            class="notice-close"
            aria-label={t.common.close}
            title={t.common.close}
            onClick={dismiss(store.dismissError)}
          >
            ×
          </button>
        </Notice>
      )}
    </div>
  );
}
