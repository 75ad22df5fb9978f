// The gain-match menu, the meter display menu and the custom loudness
// reference dialog of the level strips.
import { useId, useState } from 'preact/hooks';
import { decimalSeparatorOf, gainDb, gainNormalized, type GainKey } from '../app/params';
import { useDevice, useStore, useUi } from '../app/providers';
import { LOUDNESS_REFERENCE_RANGE } from '../app/vocabulary';
import { restoreHostFocus } from '../bridge/hostKeyRouting';
import { Dialog } from '../controls/Dialog';
import { settingChoice, tellApplied, tellDone } from '../dialogs/Announcer';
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
                const after =
                  e.after === 'maxima'
                    ? store.resetTelemetryMaxima()
                    : e.after === 'integrated'
                      ? store.resetIntegratedLoudness()
                      : Promise.resolve(true);
                tellDone(store, settingChoice(s.heading, e.label), after);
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
  returnFocus,
}: {
  anchor: MenuAnchor;
  onClose(): void;
  onCustom(): void;
  returnFocus(): HTMLElement | null | undefined;
}) {
  const store = useStore();
  const { meterScale, loudnessReference } = useDevice();
  const { t } = useUi();
  const lr = t.loudnessReference;
  const custom = loudnessReference !== null && !isPreset(loudnessReference) ? loudnessReference : null;
  // The checked item chosen again changes nothing and so tells nothing: the menu just closes.
  const choose =
    (fn: () => void, checked = false) =>
    () => {
      onClose();
      if (!checked) fn();
    };
  return (
    <Menu
      anchor={{ ...anchor, heightRoom: 340 }}
      label={t.singles.meterDisplayButton}
      onClose={onClose}
      initialFocus="[aria-checked='true']"
      returnFocus={returnFocus}
    >
      <MenuItem
        radio
        checked={meterScale === 'dbfs'}
        onSelect={choose(
          () => tellApplied(store, t.meterScales.dbfs, store.setMeterScale('dbfs')),
          meterScale === 'dbfs',
        )}
      >
        {t.meterScales.dbfs}
      </MenuItem>
      <MenuItem
        radio
        checked={meterScale === 'lufs'}
        onSelect={choose(
          () => tellApplied(store, t.meterScales.lufs, store.setMeterScale('lufs')),
          meterScale === 'lufs',
        )}
      >
        {t.meterScales.lufs}
      </MenuItem>
      <div class="menu-separator" role="separator" />
      <div class="menu-heading">{lr.heading}</div>
      {LOUDNESS_REFERENCE_PRESETS.map((r) => (
        <MenuItem
          key={r}
          radio
          checked={loudnessReference === r}
          onSelect={choose(
            () => tellApplied(store, settingChoice(lr.heading, `${menuNumber(r)} LUFS`), store.setLoudnessReference(r)),
            loudnessReference === r,
          )}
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
        onSelect={choose(
          () => tellApplied(store, settingChoice(lr.heading, lr.hidden), store.setLoudnessReference(null)),
          loudnessReference === null,
        )}
      >
        {lr.hidden}
      </MenuItem>
    </Menu>
  );
}

/**
 * The loudness reference a typed text gives: the whole text one number, the
 * point or `decimalSeparator` before its decimals, from -36 to 0; null otherwise.
 */
export function validReference(text: string, decimalSeparator: ',' | '.' = '.'): number | null {
  const t = text
    .normalize('NFKC')
    .replace(/\u2212/g, '-')
    .trim();
  const number = decimalSeparator === ',' ? /^[+-]?(?:\d+(?:[.,]\d*)?|[.,]\d+)$/ : /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;
  if (!number.test(t)) return null;
  const n = Number(t.replace(',', '.'));
  return n >= LOUDNESS_REFERENCE_RANGE.min && n <= LOUDNESS_REFERENCE_RANGE.max ? n : null;
}

export function CustomReferenceDialog({
  onClose,
  returnFocus,
}: {
  onClose(): void;
  returnFocus?(): HTMLElement | null | undefined;
}) {
  const store = useStore();
  const { loudnessReference } = useDevice();
  const { t, locale } = useUi();
  const separator = decimalSeparatorOf(locale);
  const [text, setText] = useState(() => {
    const shown = String(loudnessReference ?? LOUDNESS_REFERENCE_PRESETS[0]);
    return separator === ',' ? shown.replace('.', ',') : shown;
  });
  const value = validReference(text, separator);
  const why = useId();
  const close = (): void => {
    onClose();
    restoreHostFocus();
  };
  const apply = (): void => {
    if (value === null) return;
    tellApplied(
      store,
      settingChoice(t.loudnessReference.heading, `${menuNumber(value)} LUFS`),
      store.setLoudnessReference(value),
    );
    close();
  };
  return (
    <Dialog
      title={t.loudnessReference.heading}
      onEscape={close}
      onBackdrop={close}
      autoFocus="input"
      class="small-dialog"
      returnFocus={returnFocus}
    >
      <h2 class="dialog-title">{t.loudnessReference.heading}</h2>
      <label class="reference-field">
        <input
          type="text"
          inputMode="decimal"
          aria-label={t.access.referenceField}
          value={text}
          aria-invalid={value === null || undefined}
          aria-describedby={why}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.isComposing) apply();
          }}
        />
        <span aria-hidden="true">LUFS</span>
      </label>
      {/* Why Apply refuses the text, said while it does. */}
      <p id={why} class={`field-note ${value === null ? 'refused' : ''}`} aria-live="polite">
        {value === null
          ? t.loudnessReference.range(
              menuNumber(LOUDNESS_REFERENCE_RANGE.min),
              menuNumber(LOUDNESS_REFERENCE_RANGE.max),
            )
          : ''}
      </p>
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
