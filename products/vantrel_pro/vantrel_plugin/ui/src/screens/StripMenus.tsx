// The gain-match menu, the meter display menu and the custom loudness
// reference dialog of the level strips.
import { useState } from 'preact/hooks';
import { gainDb, gainNormalized, type GainKey } from '../app/params';
import { useDevice, useStore, useUi } from '../app/providers';
import { LOUDNESS_REFERENCE_RANGE } from '../app/vocabulary';
import { restoreHostFocus } from '../bridge/hostKeyRouting';
import { Dialog } from '../controls/Dialog';
import { Menu, MenuItem, type MenuAnchor } from '../controls/Menu';
import { menuNumber } from '../meters/format';
import { LOUDNESS_REFERENCE_PRESETS, gainMatchSections } from './gainMatch';

export function GainMatchMenu({
  side,
  anchor,
  onClose,
}: {
  side: 'input' | 'output';
  anchor: MenuAnchor;
  onClose(): void;
}) {
  const store = useStore();
  const device = useDevice();
  const { t } = useUi();
  const key: GainKey = side === 'input' ? 'inputGain' : 'outputGain';
  const sections = gainMatchSections(
    side,
    store.telemetryStore.getSnapshot(),
    gainDb(device.values[key], key),
    device.monitor.mode,
    device.loudnessReference,
    t,
  );
  return (
    <Menu anchor={{ ...anchor, flip: true }} label={t.gainMatch.menuButton} onClose={onClose}>
      {sections.map((s) => (
        <div key={s.heading} class="menu-section" role="group" aria-label={s.heading}>
          <div class="menu-heading">{s.heading}</div>
          {s.entries.map((e) => (
            <MenuItem
              key={e.label}
              disabled={e.gainDb === null}
              onSelect={() => {
                onClose();
                store.setParam(key, gainNormalized(e.gainDb!, key));
                if (e.after === 'maxima') void store.resetTelemetryMaxima();
                if (e.after === 'integrated') void store.resetIntegratedLoudness();
              }}
            >
              {e.label}
            </MenuItem>
          ))}
        </div>
      ))}
    </Menu>
  );
}

const isPreset = (r: number | null): boolean => (LOUDNESS_REFERENCE_PRESETS as readonly (number | null)[]).includes(r);

export function MeterDisplayMenu({
  anchor,
  onClose,
  onCustom,
}: {
  anchor: MenuAnchor;
  onClose(): void;
  onCustom(): void;
}) {
  const store = useStore();
  const { meterScale, loudnessReference } = useDevice();
  const { t } = useUi();
  const lr = t.loudnessReference;
  const custom = loudnessReference !== null && !isPreset(loudnessReference) ? loudnessReference : null;
  const choose = (fn: () => void) => () => {
    onClose();
    fn();
  };
  return (
    <Menu
      anchor={{ ...anchor, heightRoom: 340 }}
      label={t.singles.meterDisplayButton}
      onClose={onClose}
      initialFocus="[aria-checked='true']"
    >
      <MenuItem radio checked={meterScale === 'dbfs'} onSelect={choose(() => void store.setMeterScale('dbfs'))}>
        {t.meterScales.dbfs}
      </MenuItem>
      <MenuItem radio checked={meterScale === 'lufs'} onSelect={choose(() => void store.setMeterScale('lufs'))}>
        {t.meterScales.lufs}
      </MenuItem>
      <div class="menu-separator" role="separator" />
      <div class="menu-heading">{lr.heading}</div>
      {LOUDNESS_REFERENCE_PRESETS.map((r) => (
        <MenuItem
          key={r}
          radio
          checked={loudnessReference === r}
          onSelect={choose(() => void store.setLoudnessReference(r))}
        >
          {`${menuNumber(r)} LUFS`}
        </MenuItem>
      ))}
      <MenuItem radio checked={custom !== null} onSelect={choose(onCustom)}>
        {custom !== null ? `${lr.custom} (${menuNumber(custom)} LUFS)` : lr.custom}
      </MenuItem>
      <MenuItem
        radio
        checked={loudnessReference === null}
        onSelect={choose(() => void store.setLoudnessReference(null))}
      >
        {lr.hidden}
      </MenuItem>
    </Menu>
  );
}

export function validReference(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) && n >= LOUDNESS_REFERENCE_RANGE.min && n <= LOUDNESS_REFERENCE_RANGE.max ? n : null;
}

export function CustomReferenceDialog({ onClose }: { onClose(): void }) {
  const store = useStore();
  const { loudnessReference } = useDevice();
  const { t } = useUi();
  const [text, setText] = useState(String(loudnessReference ?? LOUDNESS_REFERENCE_PRESETS[0]));
  const value = validReference(text);
  const close = (): void => {
    onClose();
    restoreHostFocus();
  };
  const apply = (): void => {
    if (value === null) return;
    void store.setLoudnessReference(value);
    close();
  };
  return (
    <Dialog
      title={t.loudnessReference.heading}
      onEscape={close}
      onBackdrop={close}
      autoFocus="input"
      class="small-dialog"
    >
      <h2 class="dialog-title">{t.loudnessReference.heading}</h2>
      <label class="reference-field">
        <input
          type="number"
          min={LOUDNESS_REFERENCE_RANGE.min}
          max={LOUDNESS_REFERENCE_RANGE.max}
          step="any"
          value={text}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.isComposing) apply();
          }}
        />
        <span>LUFS</span>
      </label>
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={close}>
          {t.common.cancel}
        </button>
        <button type="button" class="button primary" disabled={value === null} onClick={apply}>
          {t.loudnessReference.apply}
        </button>
      </div>
    </Dialog>
  );
}
