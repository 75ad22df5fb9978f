// The header's preset bar: previous, the active preset's name, next.
import { lines, useDevice, useStore, useUi } from '../app/providers';

export function PresetBar({ onNameClick }: { onNameClick(): void }) {
  const store = useStore();
  const { activePreset } = useDevice();
  const { t, hint } = useUi();
  return (
    <div class="preset-bar">
      <button
        type="button"
        class="preset-step"
        aria-label={t.common.previousPreset}
        title={t.common.previousPreset}
        onClick={() => void store.stepActivePreset('previous')}
      >
        &lt;
      </button>
      <button
        type="button"
        class="preset-name"
        title={hint(lines(activePreset.name, t.hints.presets), activePreset.name)}
        onClick={onNameClick}
      >
        <span class="preset-name-text">{activePreset.name}</span>
        {activePreset.dirty && (
          <>
            <span class="dirty-mark" aria-hidden="true">
              *
            </span>
            <span class="visually-hidden">, {t.access.changed}</span>
          </>
        )}
      </button>
      <button
        type="button"
        class="preset-step"
        aria-label={t.common.nextPreset}
        title={t.common.nextPreset}
        onClick={() => void store.stepActivePreset('next')}
      >
        &gt;
      </button>
    </div>
  );
}
