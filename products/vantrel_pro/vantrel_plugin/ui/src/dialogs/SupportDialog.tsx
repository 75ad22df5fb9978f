// Confirms and runs the support file generation; failures stay in the dialog,
// a success is told once; a reply the lost link took is told as neither.
import { useId, useState } from 'preact/hooks';
import { errorText } from '../app/paramEditQueue';
import { useStore, useUi } from '../app/providers';
import { Dialog } from '../controls/Dialog';

export function SupportDialog({ onClose }: { onClose(): void }) {
  const store = useStore();
  const { t } = useUi();
  const s = t.support;
  const [running, setRunning] = useState(false);
  const body = useId();
  const [failure, setFailure] = useState<string | null>(null);
  const generate = async (): Promise<void> => {
    setRunning(true);
    setFailure(null);
    try {
      await store.generateSupportFile();
      setRunning(false);
      onClose();
      // The file's folder opens outside the page: the page says it is done.
      store.announce('actionDone', (now) => now.support.confirmTitle);
    } catch (e) {
      setRunning(false);
      // A reply the lost link took may have been a success (the file's folder
      // opens outside the page): no failure is shown, and it can be asked again.
      if (!store.isLost) setFailure(errorText(e));
    }
  };
  return (
    <Dialog
      title={s.confirmTitle}
      onEscape={running ? undefined : onClose}
      class="support-dialog"
      autoFocus=".button.primary"
      describedBy={body}
    >
      <h2 class="dialog-title">{s.confirmTitle}</h2>
      <p id={body}>{s.confirmBody}</p>
      <div class="support-columns">
        <div>
          <h3>{s.includedTitle}</h3>
          <ul>
            {s.includedItems.map((i) => (
              <li key={i}>{i}</li>
            ))}
          </ul>
        </div>
        <div>
          <h3>{s.excludedTitle}</h3>
          <ul>
            {s.excludedItems.map((i) => (
              <li key={i}>{i}</li>
            ))}
          </ul>
        </div>
      </div>
      {failure && (
        <p class="dialog-error selectable" role="alert">
          {failure}
        </p>
      )}
      {/* While it runs the buttons refuse presses but keep focus (a disabled button would drop it). */}
      <div class="dialog-buttons">
        <button type="button" class="button" aria-disabled={running} onClick={() => running || onClose()}>
          {s.cancel}
        </button>
        <button type="button" class="button primary" aria-disabled={running} onClick={() => running || void generate()}>
          {running ? s.generating : s.confirmGenerate}
        </button>
      </div>
    </Dialog>
  );
}
