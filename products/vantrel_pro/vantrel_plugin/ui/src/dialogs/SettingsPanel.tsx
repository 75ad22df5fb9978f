// The modal settings panel: processing, display, language, diagnostics and
// the support file.
import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import type { ChoiceOption, FrameRate, LanguageSetting, PhaseMode } from '../app/deviceTypes';
import { useDevice, useStore, useUi } from '../app/providers';
import { FRAME_RATES } from '../app/vocabulary';
import type { Words } from '../app/storeCore';
import { LANGUAGE_NAMES, fill, type Locale, type LocaleTexts } from '../content/locale';
import { Dialog } from '../controls/Dialog';
import { HelpButton } from './HelpPopover';
import { settingChoice, tellApplied } from './Announcer';
import { SupportDialog } from './SupportDialog';

interface Option<T> {
  value: T;
  label: string;
  neutral?: boolean;
}

/** A language as the list shows it: its own name, or "System" in the texts `t`. */
const languageName = (t: LocaleTexts, l: LanguageSetting): string =>
  l === 'system' ? t.common.system : (LANGUAGE_NAMES[l as Locale] ?? l);

function Segments<T>({
  row,
  options,
  value,
  onChange,
}: {
  row: string;
  options: Option<T>[];
  value: T;
  onChange(v: T): void;
}) {
  const { t, hint } = useUi();
  const group = useRef<HTMLDivElement>(null);
  const chosen = options.findIndex((o) => o.value === value);
  // A radio group is one Tab stop, its chosen option; arrow keys choose the
  // next or previous option (wrapping), Home and End the first and last.
  const onKeyDown = (e: KeyboardEvent): void => {
    const at = Math.max(0, chosen);
    const n = options.length;
    const next =
      e.key === 'ArrowRight' || e.key === 'ArrowDown'
        ? (at + 1) % n
        : e.key === 'ArrowLeft' || e.key === 'ArrowUp'
          ? (at - 1 + n) % n
          : e.key === 'Home'
            ? 0
            : e.key === 'End'
              ? n - 1
              : null;
    if (next === null) return;
    e.preventDefault();
    group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
    if (next !== chosen) onChange(options[next].value);
  };
  return (
    <div ref={group} class="segments" role="radiogroup" aria-label={row} onKeyDown={onKeyDown}>
      {options.map((o, i) => (
        <button
          key={String(o.value)}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={i === (chosen < 0 ? 0 : chosen) ? 0 : -1}
          class={`segment ${o.value === value ? (o.neutral ? 'selected neutral' : 'selected') : ''}`}
          title={hint(fill(t.hints.option, { label: `${row}: ${o.label}` }))}
          onClick={() => {
            if (o.value !== value) onChange(o.value);
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function Row({
  label,
  help,
  section,
  children,
}: {
  label: string;
  help?: string;
  section?: string;
  children: ComponentChildren;
}) {
  const { hint } = useUi();
  return (
    <div class="settings-row">
      <div class="row-label">
        <span title={help ? hint(help) : undefined}>{label}</span>
        {help && <HelpButton label={label} text={help} section={section} placement="panel" />}
      </div>
      <div class="row-control">{children}</div>
    </div>
  );
}

export function SettingsPanel({ onClose }: { onClose(): void }) {
  const store = useStore();
  const device = useDevice();
  const { t, hint } = useUi();
  const [support, setSupport] = useState(false);
  const supportButton = useRef<HTMLButtonElement>(null);
  const os = device.oversampling;
  const offOnOptions: Option<boolean>[] = [
    { value: false, label: t.common.off, neutral: true },
    { value: true, label: t.common.on },
  ];
  const modeListed = os.metadata.modes.some((m) => m.value === os.state.mode);
  const phaseLabel = (v: string): string =>
    v === ('linear_phase' satisfies PhaseMode) ? t.device.linearPhase : t.device.minimumPhase;
  const select = (row: string) => hint(fill(t.hints.select, { label: row }));
  // A setting the plug-in took is told once: "<row>: <choice>: applied".
  const applied = (row: Words, choice: Words, change: Promise<boolean>): void =>
    tellApplied(store, settingChoice(row, choice), change);
  const offOn = (v: boolean): string => (v ? t.common.on : t.common.off);
  // A mode the page knows reads its factor, as the plug-in labels it, with the
  // words of the display language after it; another reads the plug-in's label.
  const modeLabel = (m: ChoiceOption): string => {
    const qualifier = (t.device.modeQualifiers as Record<string, string | undefined>)[m.value];
    const factor = /^\d+x(?= \()/.exec(m.label)?.[0];
    return qualifier && factor ? `${factor} (${qualifier})` : m.label;
  };
  const optionLabel = (e: Event): string => {
    const field = e.currentTarget as HTMLSelectElement;
    return field.selectedOptions[0]?.textContent ?? field.value;
  };

  return (
    <Dialog
      title={t.common.settings}
      onEscape={support ? undefined : onClose}
      onBackdrop={onClose}
      class="settings-panel"
    >
      <div class="panel-head">
        <h2 class="dialog-title">{t.common.settings}</h2>
        <button
          type="button"
          class="icon-button close-button"
          aria-label={t.common.close}
          title={t.common.close}
          onClick={onClose}
        >
          ×
        </button>
      </div>
      <div class="settings-rows">
        <Row label={t.device.phaseMode} help={t.singles.phaseModeHelp} section="faq-phase-mode">
          <Segments
            row={t.device.phaseMode}
            options={device.phaseMode.options.map((o) => ({ value: o.value, label: phaseLabel(o.value) }))}
            value={device.phaseMode.value}
            onChange={(v) => applied(t.device.phaseMode, phaseLabel(v), store.setPhaseMode(v))}
          />
        </Row>
        <Row label={t.device.oversampling} help={t.singles.oversamplingHelp} section="faq-oversampling">
          <select
            class="select"
            aria-label={t.device.oversampling}
            title={select(t.device.oversampling)}
            value={os.state.mode}
            onChange={(e) =>
              applied(
                t.device.oversampling,
                optionLabel(e),
                store.setOversampling({ mode: (e.currentTarget as HTMLSelectElement).value }),
              )
            }
          >
            {!modeListed && (
              <option value={os.state.mode} disabled>
                {`${os.state.effective_factor}x (${t.device.custom})`}
              </option>
            )}
            {os.metadata.modes.map((m) => (
              <option key={m.value} value={m.value}>
                {modeLabel(m)}
              </option>
            ))}
          </select>
        </Row>
        <Row label="ADAA" help={t.singles.adaaHelp} section="faq-adaa">
          <Segments
            row="ADAA"
            options={offOnOptions}
            value={os.state.adaa_enabled}
            onChange={(v) => applied('ADAA', offOn(v), store.setOversampling({ mode: os.state.mode, adaa_enabled: v }))}
          />
        </Row>
        <Row label={t.device.strictCeiling} help={t.singles.strictCeilingHelp} section="faq-strict-ceiling">
          <Segments
            row={t.device.strictCeiling}
            options={os.metadata.strict_ceiling_options.map((o) =>
              o.value === 'off'
                ? { value: o.value, label: t.device.off, neutral: true }
                : { value: o.value, label: o.label },
            )}
            value={os.state.strict_ceiling}
            onChange={(v) =>
              applied(
                t.device.strictCeiling,
                v === 'off'
                  ? t.device.off
                  : (os.metadata.strict_ceiling_options.find((o) => o.value === v)?.label ?? v),
                store.setOversampling({ mode: os.state.mode, strict_ceiling: v }),
              )
            }
          />
        </Row>
        <hr class="divider" />
        <Row label={t.device.frameRate} help={t.singles.frameRateHelp}>
          <Segments<FrameRate>
            row={t.device.frameRate}
            options={FRAME_RATES.map((rate) => ({ value: rate, label: `${rate} fps` }))}
            value={device.frameRate}
            onChange={(v) => applied(t.device.frameRate, `${v} fps`, store.setFrameRate(v))}
          />
        </Row>
        <Row label={t.common.hoverHelp} help={t.singles.hoverHelpHelp}>
          <Segments
            row={t.common.hoverHelp}
            options={offOnOptions}
            value={device.hoverHelp === 'shown'}
            onChange={(v) => applied(t.common.hoverHelp, offOn(v), store.setHoverHelp(v ? 'shown' : 'hidden'))}
          />
        </Row>
        <Row label={t.common.language}>
          <select
            class="select"
            aria-label={t.common.language}
            title={select(t.common.language)}
            value={device.language.language}
            onChange={(e) => {
              // Told in the language chosen, row and choice alike.
              const language = (e.currentTarget as HTMLSelectElement).value as LanguageSetting;
              applied(
                (now) => now.common.language,
                (now) => languageName(now, language),
                store.setLanguage(language),
              );
            }}
          >
            {device.language.supported_languages.map((l: LanguageSetting) => (
              <option key={l} value={l}>
                {languageName(t, l)}
              </option>
            ))}
          </select>
        </Row>
        <Row label={t.consent.settingTitle} help={t.consent.settingHelp}>
          <Segments
            row={t.consent.settingTitle}
            options={offOnOptions}
            value={device.diagnostics.crash_reporting_consent === true}
            onChange={(v) => applied(t.consent.settingTitle, offOn(v), store.setCrashReportingConsent(v))}
          />
        </Row>
        <Row label={t.support.title} help={t.support.help}>
          {/* Reached by Tab, the button says what it makes, not only "Generate". */}
          <button
            ref={supportButton}
            type="button"
            class="button"
            aria-label={t.support.confirmTitle}
            onClick={() => setSupport(true)}
          >
            {t.support.generate}
          </button>
        </Row>
      </div>
      {support && (
        <SupportDialog
          onClose={() => {
            setSupport(false);
            supportButton.current?.focus();
          }}
        />
      )}
    </Dialog>
  );
}
