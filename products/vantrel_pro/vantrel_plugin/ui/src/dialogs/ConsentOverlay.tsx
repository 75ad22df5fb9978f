// The first-start question about anonymous diagnostics; blocks the page
// until a choice is stored.
import { useId, useState } from 'preact/hooks';
import { useStore, useStoreSnapshot, useUi } from '../app/providers';
import { Dialog, firstTabStop } from '../controls/Dialog';

export function ConsentOverlay() {
  const store = useStore();
  const { error } = useStoreSnapshot();
  const { t } = useUi();
  const [busy, setBusy] = useState(false);
  const body = useId();
  const choose = async (consent: boolean): Promise<void> => {
    setBusy(true);
    await store.setCrashReportingConsent(consent);
    setBusy(false);
  };
  return (
    <Dialog
      title={t.consent.title}
      class="consent-dialog"
      role="alertdialog"
      autoFocus=".button.primary"
      returnFocus={() => firstTabStop(document.querySelector('.main-layer'))}
      describedBy={body}
    >
      <h2 class="dialog-title">{t.consent.title}</h2>
      <p id={body}>{t.consent.body}</p>
      <p>{t.consent.privacy}</p>
      <p class="muted">{t.consent.settings}</p>
      {error && (
        <p class="dialog-error selectable" role="alert">
          {t.errors[error.kind]}
        </p>
      )}
      {/* While the choice is stored the buttons refuse presses but keep focus. */}
      <div class="dialog-buttons">
        <button type="button" class="button" aria-disabled={busy} onClick={() => busy || void choose(false)}>
          {t.consent.deny}
        </button>
        <button type="button" class="button primary" aria-disabled={busy} onClick={() => busy || void choose(true)}>
          {t.consent.allow}
        </button>
      </div>
    </Dialog>
  );
}
