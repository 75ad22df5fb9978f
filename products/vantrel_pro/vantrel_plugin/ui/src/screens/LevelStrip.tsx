// The IN and OUT strips: title, readouts, meter area and the gain part.
import { useMemo, useRef, useState } from 'preact/hooks';
import { formatGain, gainNormalized, type GainKey } from '../app/params';
import { lines, useDevice, useStore, useUi } from '../app/providers';
import { tellDone } from '../dialogs/Announcer';
import type { TelemetrySnapshot } from '../app/telemetry';
import { SIGNAL_COLORS } from '../app/theme';
import { EditableValue } from '../controls/EditableValue';
import { valueAria } from '../controls/input';
import { GainKnob } from '../controls/GainKnob';
import type { MenuAnchor } from '../controls/Menu';
import type { LocaleTexts } from '../content/locale';
import { formatLoudness, formatPeak } from '../meters/format';
import { useElementSize, useTelemetryText } from '../meters/hooks';
import { LevelMeter, StripMeters, useStripBallistics } from '../meters/LevelMeter';
import { LoudnessMeter, loudnessWords } from '../meters/LoudnessMeter';
import { displayY } from '../meters/WaveformCanvas';
import { CustomReferenceDialog, GainMatchMenu, MeterDisplayMenu } from './StripMenus';

export const ZERO_DB_FRACTION = displayY(0, 1);

type Side = 'input' | 'output';

function peakTexts(s: TelemetrySnapshot | null, side: Side): string {
  const ch = s?.[side]?.channels ?? [];
  return [0, 1]
    .map((i) => `${formatPeak(ch[i]?.max_peak_db)}:${(ch[i]?.max_peak_db ?? -Infinity) > 0 ? 1 : 0}`)
    .join('|');
}

/** A peak maximum in words: the value with its unit, and whether it passed 0 dBFS. */
export function peakWords(t: LocaleTexts, text: string, over: boolean): string {
  if (text === '-inf') return t.access.noSignal;
  return over ? `${text} dBFS, ${t.access.overZero}` : `${text} dBFS`;
}

function PeakReadout({ side, meters }: { side: Side; meters: StripMeters }) {
  const store = useStore();
  const { t, hint } = useUi();
  const text = useTelemetryText((s) => peakTexts(s, side));
  const values = text.split('|').map((v) => v.split(':'));
  const said = values.map(([v, over]) => peakWords(t, v, over === '1'));
  // The button is named by what it does; the maxima, per channel with their
  // unit, are text beside it (not live: read when the user reads them).
  return (
    <>
      <button
        type="button"
        class="readout peak-readout"
        title={hint(lines(t.controlHelp.peak, '', t.singles.resetPeakHint))}
        onClick={() => {
          meters.resetHolds();
          tellDone(store, (now) => now.access.resetPeak, store.resetTelemetryMaxima());
        }}
      >
        <span
          class="readout-value channel"
          aria-hidden="true"
          style={values[0][1] === '1' ? { color: SIGNAL_COLORS.hard.indicator } : undefined}
        >
          {values[0][0]}
        </span>
        <span class="readout-label middle" aria-hidden="true">
          Peak
        </span>
        <span
          class="readout-value channel"
          aria-hidden="true"
          style={values[1][1] === '1' ? { color: SIGNAL_COLORS.hard.indicator } : undefined}
        >
          {values[1][0]}
        </span>
        <span class="visually-hidden">{t.access.resetPeak}</span>
      </button>
      <span class="visually-hidden peak-words">
        {t.access.peakReadout(side === 'input' ? t.access.input : t.access.output, said[0], said[1])}
      </span>
    </>
  );
}

function LoudnessReadout({ side, which }: { side: Side; which: 'momentary' | 'short_term' }) {
  const { t, hint } = useUi();
  const text = useTelemetryText((s) => formatLoudness(s?.loudness?.[side]?.[which]));
  const strip = side === 'input' ? t.access.input : t.access.output;
  const said = loudnessWords(t, text);
  // The label and the bare figure are drawn; a screen reader reads the side,
  // the measure and the unit in the display language instead (not live).
  return (
    <div
      class="readout loudness-readout"
      title={hint(which === 'momentary' ? t.controlHelp.momentary : t.controlHelp.shortTerm)}
    >
      <span class="readout-label" aria-hidden="true">
        {which === 'momentary' ? 'Momentary' : 'Short-term'}
      </span>
      <span class="readout-value" aria-hidden="true">
        {text}
      </span>
      <span class="visually-hidden loudness-words">
        {which === 'momentary' ? t.access.momentaryReadout(strip, said) : t.access.shortTermReadout(strip, said)}
      </span>
    </div>
  );
}

export function LevelStrip({ side }: { side: Side }) {
  const store = useStore();
  const device = useDevice();
  const { t, hint } = useUi();
  const key: GainKey = side === 'input' ? 'inputGain' : 'outputGain';
  const lufs = device.meterScale === 'lufs';
  const meters = useMemo(() => new StripMeters(), []);
  useStripBallistics(meters, side);
  const top = useRef<HTMLDivElement>(null);
  const topSize = useElementSize(top);
  const [gainMenu, setGainMenu] = useState<MenuAnchor | null>(null);
  const [displayMenu, setDisplayMenu] = useState<MenuAnchor | null>(null);
  const [customOpen, setCustomOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const matchButton = useRef<HTMLButtonElement>(null);
  const label = side === 'input' ? 'Input gain' : 'Output gain';
  const gainHelp = side === 'input' ? t.controlHelp.inputGain : t.controlHelp.outputGain;
  const title = side === 'input' ? 'IN' : 'OUT';

  return (
    <section
      class={`level-strip ${side}`}
      style={{ width: `${lufs ? 132 : 128}px` }}
      aria-labelledby={`${side}-strip-heading`}
    >
      <h2 id={`${side}-strip-heading`} class="visually-hidden">
        {side === 'input' ? t.access.input : t.access.output}
      </h2>
      <div class="strip-meter-part">
        <div class="strip-top" ref={top} style={{ height: `${ZERO_DB_FRACTION * 100}%` }}>
          {/* Without room for the header the menu button stays, alone in the corner: the menu is not mouse-only. */}
          {topSize && (
            <div class={`strip-header ${topSize.height >= 72 ? '' : 'compact'}`}>
              {topSize.height >= 72 && (
                // Drawn for the eye: the strip's heading says it in the display language.
                <span
                  class="strip-title"
                  aria-hidden="true"
                  title={hint(side === 'input' ? t.controlHelp.input : t.controlHelp.output)}
                >
                  {title}
                </span>
              )}
              <button
                ref={menuButton}
                type="button"
                class="icon-button meter-menu-button"
                aria-label={t.singles.meterDisplayButton}
                title={t.singles.meterDisplayButton}
                onClick={() => {
                  const r = menuButton.current!.getBoundingClientRect();
                  setDisplayMenu({ x: r.right - 240, y: r.bottom + 4 });
                }}
              >
                ⋮
              </button>
            </div>
          )}
          <div class="strip-readouts">
            {lufs ? (
              <>
                <LoudnessReadout side={side} which="momentary" />
                <LoudnessReadout side={side} which="short_term" />
              </>
            ) : (
              <PeakReadout side={side} meters={meters} />
            )}
          </div>
        </div>
        <div
          class={`strip-meter-area ${lufs ? 'lufs' : 'dbfs'}`}
          data-allow-context-menu="false"
          onContextMenu={(e) => {
            e.preventDefault();
            setDisplayMenu({ x: e.clientX, y: e.clientY });
          }}
        >
          {lufs ? (
            <LoudnessMeter
              side={side}
              reference={device.loudnessReference}
              onReference={() => setCustomOpen(true)}
              onResetIntegrated={() =>
                tellDone(store, (now) => now.access.resetIntegrated, store.resetIntegratedLoudness())
              }
            />
          ) : (
            <LevelMeter meters={meters} />
          )}
        </div>
      </div>
      <div class="strip-gain-part">
        <GainKnob
          paramKey={key}
          value={device.values[key]}
          label={label}
          title={hint(lines(label, gainHelp, t.operationHints.knob, t.operationHints.gainAutoAdjust))}
          onContextMenu={(e) => setGainMenu({ x: e.clientX, y: e.clientY })}
        />
        <div class="gain-row">
          <EditableValue
            class="gain-value"
            text={formatGain(device.values[key], key)}
            label={label}
            valueAria={valueAria(key, device.values[key])}
            tooltip={gainHelp}
            onCommit={(db) => store.setParam(key, gainNormalized(db, key))}
          />
          <button
            ref={matchButton}
            type="button"
            class="icon-button gain-match-button"
            aria-label={t.gainMatch.menuButton}
            title={t.gainMatch.menuButton}
            onClick={() => {
              const r = matchButton.current!.getBoundingClientRect();
              setGainMenu({ x: r.left, y: r.bottom + 2 });
            }}
          >
            …
          </button>
        </div>
      </div>
      {gainMenu && <GainMatchMenu side={side} anchor={gainMenu} onClose={() => setGainMenu(null)} />}
      {displayMenu && (
        <MeterDisplayMenu
          anchor={displayMenu}
          onClose={() => setDisplayMenu(null)}
          onCustom={() => setCustomOpen(true)}
          returnFocus={() => menuButton.current}
        />
      )}
      {/* Opened by a right click, the menu and its dialog give focus to the menu button: the keyboard's road to them. */}
      {customOpen && (
        <CustomReferenceDialog onClose={() => setCustomOpen(false)} returnFocus={() => menuButton.current} />
      )}
    </section>
  );
}
