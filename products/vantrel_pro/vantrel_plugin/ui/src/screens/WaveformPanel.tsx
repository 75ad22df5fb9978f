// The waveform panel: Link column, display with zones, handles, monitor
// pill and curve dock, the dB labels and the gain-reduction meter.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { boundDb, boundNormalized, effectiveCleanBelow, formatOneDecimal, isOn, paramRange } from '../app/params';
import { lines, useDevice, useStore, useUi } from '../app/providers';
import { tellDone } from '../dialogs/Announcer';
import { EditableValue } from '../controls/EditableValue';
import { GainReductionMeter } from '../meters/GainReductionMeter';
import { useElementSize, useTelemetryText } from '../meters/hooks';
import { displayY, WaveformCanvas } from '../meters/WaveformCanvas';
import { ClipHandle } from './ClipHandle';
import { CurveDock, DOCK_REACH } from './CurveDock';
import { formatMatchGain } from './MonitorGroup';
import { useAltKey } from './useAltKey';

const DB_LABELS: Array<[number, string]> = [
  [6, '+6'],
  [0, '0'],
  [-6, '-6'],
  [-12, '-12'],
  [-18, '-18'],
  [-24, '-24'],
];
const PILL_HALF_WIDTH = 60;

interface ZoneProps {
  ceilingY: number;
  cleanY: number;
  height: number;
  softOn: boolean;
}

type Zone = 'hard' | 'soft' | 'clean';

/** The zones' top and height in the display, hard to clean; soft only while soft clipping is on. */
function zoneBoxes({
  ceilingY,
  cleanY,
  height,
  softOn,
}: ZoneProps): Array<{ zone: Zone; top: number; height: number }> {
  const cleanTop = softOn ? cleanY : ceilingY;
  return [
    { zone: 'hard', top: 0, height: ceilingY },
    ...(softOn ? [{ zone: 'soft' as const, top: ceilingY, height: Math.max(0, cleanY - ceilingY) }] : []),
    { zone: 'clean', top: cleanTop, height: Math.max(0, height - cleanTop) },
  ];
}

/** The zones' backgrounds, under the waveform canvas. */
function ClipZones(props: ZoneProps) {
  return (
    <div class="clip-zones">
      {zoneBoxes(props).map((z) => (
        <div key={z.zone} class={`zone ${z.zone}`} style={{ top: `${z.top}px`, height: `${z.height}px` }} />
      ))}
    </div>
  );
}

/**
 * The zones' labels, over the waveform canvas so that they stay readable and
 * their hover help shows. They name parts of a drawing that is out of the
 * accessibility tree, and so are too; the handles say the levels.
 */
function ZoneLabels(props: ZoneProps) {
  const { t, hint } = useUi();
  const help = { hard: t.controlHelp.hardClip, soft: t.controlHelp.softClip, clean: t.controlHelp.clean };
  const text = { hard: 'hard clip', soft: 'soft clip', clean: 'clean' };
  return (
    <div class="zone-labels" aria-hidden="true">
      {zoneBoxes(props).map((z) => (
        <div key={z.zone} class={`zone-label-box ${z.zone}`} style={{ top: `${z.top}px`, height: `${z.height}px` }}>
          <span class="zone-label" title={hint(help[z.zone])}>
            {text[z.zone]}
          </span>
        </div>
      ))}
    </div>
  );
}

function MonitorPill() {
  const { monitor } = useDevice();
  const { t } = useUi();
  const gain = useTelemetryText((s) => {
    const db = s?.monitor?.loudness_match_db;
    return typeof db === 'number' && Number.isFinite(db) ? formatMatchGain(db) : '';
  });
  if (monitor.mode === 'off') return null;
  if (monitor.mode === 'delta') {
    return (
      <ModePill key="delta" mode="delta" words={t.access.deltaOn}>
        <strong>DELTA</strong> <span>Difference only</span>
      </ModePill>
    );
  }
  const [detail, words] = !monitor.loudness_match
    ? ['Unity gain', t.access.bypassUnity]
    : gain
      ? ['Loudness matched', t.access.bypassMatched]
      : ['Unity gain (not measured)', t.access.bypassNotMeasured];
  return (
    <ModePill key="bypass" mode="bypass" words={words}>
      <strong>BYPASS</strong> <span>{detail}</span>
      {monitor.loudness_match && gain && <span class="pill-gain"> {gain}</span>}
    </ModePill>
  );
}

// How long the words the pill told as its mode came stay in its live region.
const PILL_TOLD_MS = 2000;

/**
 * The pill's fixed labels are drawn, not read: the mode is told once, as it
 * comes, in words of the display language it had then; a later change of
 * what the pill shows (the Loudness Match switch turned, whose own state is
 * said by the switch, or the moving gain) is not told again, and what it
 * shows now is read in words once the telling is over.
 */
function ModePill({ mode, words, children }: { mode: 'bypass' | 'delta'; words: string; children: ComponentChildren }) {
  const [told, setTold] = useState(() => words);
  useEffect(() => {
    const done = setTimeout(() => setTold(''), PILL_TOLD_MS);
    return () => clearTimeout(done);
  }, []);
  return (
    <div class={`monitor-pill ${mode}`}>
      <span aria-hidden="true">{children}</span>
      <span class="visually-hidden" role="status">
        {told}
      </span>
      {told === '' && <span class="visually-hidden pill-words">{words}</span>}
    </div>
  );
}

function LinkColumn({ ceilingY, cleanY, effectiveLink }: { ceilingY: number; cleanY: number; effectiveLink: boolean }) {
  const store = useStore();
  const { values, clipBoundsLink } = useDevice();
  const { t, hint } = useUi();
  const mid = (ceilingY + cleanY) / 2;
  const gap = boundDb(values.ceiling) - boundDb(effectiveCleanBelow(values), 'cleanBelow');
  const inside = cleanY - ceilingY > 42;
  const gapY = inside ? mid - 11 - 16 : Math.min(ceilingY, mid - 11) - 20;
  return (
    <div class={`link-column ${effectiveLink ? 'linked' : ''}`}>
      <div class="link-bracket" style={{ top: `${ceilingY}px`, height: `${Math.max(0, cleanY - ceilingY)}px` }} />
      <span class="gap-value" style={{ top: `${gapY}px` }}>
        <EditableValue
          text={formatOneDecimal(gap)}
          label={t.access.gap}
          valueAria={{
            'aria-valuemin': 0,
            'aria-valuemax': Number(formatOneDecimal(boundDb(values.ceiling) - paramRange('cleanBelow').min)),
            'aria-valuenow': Number(formatOneDecimal(gap)),
            'aria-valuetext': `${formatOneDecimal(gap)} dB`,
          }}
          tooltip={t.controlHelp.clipBoundsGap}
          onCommit={(g) => {
            const db = Math.max(paramRange('cleanBelow').min, boundDb(values.ceiling) - Math.max(0, g));
            store.setParam('cleanBelow', boundNormalized(db, 'cleanBelow'));
          }}
        />
      </span>
      <button
        type="button"
        class={`clip-link-button ${clipBoundsLink.linked ? 'on' : ''}`}
        style={{ top: `${mid - 11}px` }}
        aria-label={t.access.link}
        aria-pressed={clipBoundsLink.linked}
        title={hint(
          lines(t.controlHelp.clipBoundsLink, t.operationHints.toggle.replace('{label}', t.access.link)),
          t.access.link,
        )}
        onClick={() => void store.setClipBoundsLinked(!clipBoundsLink.linked)}
      >
        <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <path
            d="M6.5 9.5 L9.5 6.5 M5 8 L3.5 9.5 a2.1 2.1 0 0 0 3 3 L8 11 M11 8 L12.5 6.5 a2.1 2.1 0 0 0 -3 -3 L8 5"
            stroke="currentColor"
            fill="none"
            stroke-width="1.4"
          />
        </svg>
      </button>
    </div>
  );
}

export function WaveformPanel() {
  const { values, clipBoundsLink } = useDevice();
  const { t } = useUi();
  const display = useRef<HTMLDivElement>(null);
  const size = useElementSize(display);
  const alt = useAltKey();
  const height = size?.height ?? 0;
  const width = size?.width ?? 0;
  const softOn = isOn(values.softClipEnable);
  const effClean = effectiveCleanBelow(values);
  const ceilingY = displayY(boundDb(values.ceiling), height);
  const cleanY = displayY(boundDb(effClean, 'cleanBelow'), height);
  const effectiveLink = alt ? !clipBoundsLink.linked : clipBoundsLink.linked;
  // The link Alt flips while it is held is drawn on the bracket and said
  // once, as the hold starts; the switch itself keeps the stored state.
  const store = useStore();
  useEffect(() => {
    if (alt) store.announce(effectiveLink ? 'linkHeldOn' : 'linkHeldOff');
    // Once per hold.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [alt]);
  const placeX = (offset: number): number =>
    Math.min(Math.max(width / 2 + offset, PILL_HALF_WIDTH), Math.max(PILL_HALF_WIDTH, width - PILL_HALF_WIDTH));

  // The dock closes itself when Clean Below moves down into its reach.
  const [dockOpen, setDockOpen] = useState(true);
  const armed = useRef(false);
  const lastClean = useRef(effClean);
  useEffect(() => {
    if (effClean < lastClean.current) armed.current = true;
    lastClean.current = effClean;
    if (dockOpen && armed.current && height > 0 && cleanY + 14 >= height - DOCK_REACH) setDockOpen(false);
    // Judged when Clean Below or the height moves, not when the dock opens again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [effClean, height]);

  return (
    <section class="waveform-panel" aria-labelledby="clipper-heading">
      <h2 id="clipper-heading" class="visually-hidden">
        {t.access.clipper}
      </h2>
      <LinkColumn ceilingY={ceilingY} cleanY={cleanY} effectiveLink={effectiveLink} />
      <div class="waveform-display" ref={display}>
        {size && <ClipZones ceilingY={ceilingY} cleanY={cleanY} height={height} softOn={softOn} />}
        <WaveformCanvas />
        {size && (
          <>
            <ZoneLabels ceilingY={ceilingY} cleanY={cleanY} height={height} softOn={softOn} />
            <div class="bound-line ceiling" style={{ top: `${ceilingY}px` }} />
            <div class={`bound-line clean-below ${softOn ? '' : 'muted'}`} style={{ top: `${cleanY}px` }} />
            <ClipHandle
              bound="ceiling"
              value={values.ceiling}
              y={ceilingY}
              x={placeX(-56)}
              displayHeight={height}
              storedLink={clipBoundsLink.linked}
              alt={alt}
              softClipOn={softOn}
            />
            <ClipHandle
              bound="cleanBelow"
              value={effClean}
              y={cleanY}
              x={placeX(105)}
              displayHeight={height}
              storedLink={clipBoundsLink.linked}
              alt={alt}
              softClipOn={softOn}
            />
          </>
        )}
        <MonitorPill />
        <CurveDock
          open={dockOpen}
          onToggle={() => {
            armed.current = false;
            setDockOpen(!dockOpen);
          }}
        />
      </div>
      <div class="db-labels" aria-hidden="true">
        {DB_LABELS.map(([db, text]) => (
          <span key={db} class="db-label" style={{ top: `${displayY(db, height)}px` }}>
            {text}
          </span>
        ))}
      </div>
      <GainReductionColumn />
    </section>
  );
}

function GainReductionColumn() {
  const store = useStore();
  const { t, hint } = useUi();
  const max = useTelemetryText((s) => {
    const v = s?.gain_reduction?.max_db;
    return s && typeof v === 'number' && Number.isFinite(v) ? formatOneDecimal(v) : '–';
  });
  return (
    <div class="gr-column">
      <button
        type="button"
        class="readout gr-readout"
        title={hint(lines(t.controlHelp.gr, t.singles.resetMaximumHint))}
        onClick={() => tellDone(store, (now) => now.access.resetGr, store.resetTelemetryMaxima())}
      >
        <span class="readout-label" aria-hidden="true">
          GR
        </span>
        <span class="readout-label" aria-hidden="true">
          Max
        </span>
        <span class="readout-value" aria-hidden="true">
          {max}
        </span>
        <span class="visually-hidden">{t.access.resetGr}</span>
      </button>
      <span class="visually-hidden gr-words">{t.access.grMax(max)}</span>
      <GainReductionMeter />
    </div>
  );
}
