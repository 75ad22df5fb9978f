// What the page shows when the plug-in is out of reach: over the main screen
// once it was running, or in place of it when the connection never held.
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { useUi } from '../app/providers';
import { REFUSED_CLOSE_CODE, type ConnectionLoss } from '../bridge/webviewBridge';
import { Dialog } from '../controls/Dialog';

const reload = (): void => window.location.reload();

/** Over the main screen: nothing under it can be used any more; a reload reconnects. */
export function ConnectionLostOverlay() {
  const { t } = useUi();
  const body = useId();
  return (
    <Dialog
      title={t.connection.lost}
      class="connection-lost"
      role="alertdialog"
      autoFocus=".button.primary"
      describedBy={body}
    >
      <h2 class="dialog-title">{t.connection.lost}</h2>
      <p id={body}>{t.connection.lostBody}</p>
      <div class="dialog-buttons">
        <button type="button" class="button primary" onClick={reload}>
          {t.connection.reload}
        </button>
      </div>
    </Dialog>
  );
}

/**
 * The whole page when start-up failed: the reason as the headline (a refused
 * or lost connection says so), the technical text folded away below it.
 */
export function StartupErrorScreen({ detail, loss }: { detail: string; loss: ConnectionLoss | null }) {
  const { t } = useUi();
  const [open, setOpen] = useState(false);
  const refused = loss?.code === REFUSED_CLOSE_CODE;
  const headline = refused ? t.connection.refused : loss ? t.connection.lost : t.errors.initialize;
  const body = refused ? t.connection.refusedBody : loss ? t.connection.lostBody : null;
  // The way out takes focus: a screen reader says the alert and where to go.
  const reloadButton = useRef<HTMLButtonElement>(null);
  useEffect(() => reloadButton.current?.focus(), []);
  return (
    <div class="fullscreen-message startup-error" role="alert">
      <p class="selectable startup-headline">{headline}</p>
      {body && <p class="selectable startup-body">{body}</p>}
      {loss && (
        <button ref={reloadButton} type="button" class="button primary" onClick={reload}>
          {t.connection.reload}
        </button>
      )}
      <button type="button" class="details-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t.device.technicalDetails}
      </button>
      {open && <pre class="selectable details">{loss ? loss.message : detail}</pre>}
    </div>
  );
}
