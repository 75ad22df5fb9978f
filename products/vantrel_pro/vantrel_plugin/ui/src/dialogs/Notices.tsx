// The latency notice and the shown error at the bottom centre.
import { useStore, useStoreSnapshot, useUi } from '../app/providers';

export function Notices() {
  const store = useStore();
  const { error, latencyNotice } = useStoreSnapshot();
  const { t } = useUi();
  if (!error && latencyNotice === null) return null;
  return (
    <div class="notices">
      {latencyNotice !== null && (
        <div class="notice info" role="status">
          <span>{t.singles.latencyNotice}</span>
          <button
            type="button"
            class="notice-close"
            aria-label={t.common.close}
            title={t.common.close}
            onClick={store.dismissLatencyNotice}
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
            onClick={store.dismissError}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
