// Delta, Bypass and the Loudness Match switch in the header.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useDevice, useStore, useUi } from '../app/providers';
import { formatSignedDb } from '../app/params';
import { useTelemetryText } from '../meters/hooks';
import { HelpButton } from '../dialogs/HelpPopover';

/** "+1.5 dB", "−3.0 dB", "0.0 dB" or "— dB" while not measured. */
export function formatMatchGain(db: number | null | undefined): string {
  if (db === null || db === undefined || !Number.isFinite(db)) return '— dB';
  return `${formatSignedDb(db)} dB`;
}

/** Inline in a wide header the switch comes first; in the bubble it comes last. */
function LoudnessMatchSwitch({ switchFirst }: { switchFirst: boolean }) {
  const store = useStore();
  const { monitor } = useDevice();
  const { t, hint } = useUi();
  const gain = useTelemetryText((s) => formatMatchGain(s?.monitor?.loudness_match_db));
  const caution = monitor.mode === 'bypass' && monitor.loudness_match;
  // The switch's name stays "Loudness Match" while the gain moves: the gain
  // is text beside it, read when the user reads it, never spoken by itself.
  return (
    <>
      <button
        type="button"
        class={`loudness-match ${caution ? 'caution' : ''}`}
        role="switch"
        aria-checked={monitor.loudness_match}
        title={hint(t.singles.loudnessMatchHelp)}
        onClick={() => void store.setMonitorLoudnessMatch(!monitor.loudness_match)}
      >
        {switchFirst && <span class={`switch ${monitor.loudness_match ? 'on' : ''}`} aria-hidden="true" />}
        <span class="lm-label">Loudness Match</span>
        <span class="lm-value" aria-hidden="true">
          {monitor.loudness_match ? gain : 'Off'}
        </span>
        {!switchFirst && <span class={`switch ${monitor.loudness_match ? 'on' : ''}`} aria-hidden="true" />}
      </button>
      {monitor.loudness_match && <span class="visually-hidden lm-readout">{t.access.matchGain(gain)}</span>}
    </>
  );
}

export function MonitorGroup({ width }: { width: number }) {
  const store = useStore();
  const { monitor } = useDevice();
  const { t, hint } = useUi();
  const wide = width >= 1200;
  const [bubble, setBubble] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  // Escape hides the bubble until pointer and focus have both left.
  const [dismissed, setDismissed] = useState(false);
  const bypassButton = useRef<HTMLButtonElement>(null);
  const hovering = useRef({ hover: false, focus: false });
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const toggle = (mode: 'delta' | 'bypass'): void => void store.setMonitorMode(monitor.mode === mode ? 'off' : mode);
  const refresh = (): void => {
    const { hover, focus } = hovering.current;
    if (closeTimer.current) clearTimeout(closeTimer.current);
    if (hover || focus) setBubble(true);
    else {
      setDismissed(false);
      closeTimer.current = setTimeout(() => setBubble(false), 400);
    }
  };
  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);
  // While the bubble shows, Escape anywhere on the page dismisses it (focus
  // inside it goes back to Bypass); the pointer and focus stay where they are.
  const shown = !wide && bubble && !dismissed && !helpOpen;
  useLayoutEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent): void => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (document.querySelector('.monitor-bubble')?.contains(document.activeElement)) bypassButton.current?.focus();
      setDismissed(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shown]);

  return (
    <div class="monitor-group" role="group" aria-label={t.access.monitor}>
      <button
        type="button"
        class={`monitor-button delta ${monitor.mode === 'delta' ? 'pressed' : ''}`}
        aria-pressed={monitor.mode === 'delta'}
        title={hint(t.singles.deltaHelp, 'Delta')}
        onClick={() => toggle('delta')}
      >
        {/* Named "Delta" at every width: the symbol alone says nothing. */}
        <span aria-hidden="true">Δ</span>
        {width >= 900 ? <span class="delta-word"> Delta</span> : <span class="visually-hidden">Delta</span>}
      </button>
      <div
        class="bypass-wrap"
        onPointerEnter={() => {
          hovering.current.hover = true;
          refresh();
        }}
        onPointerLeave={() => {
          hovering.current.hover = false;
          refresh();
        }}
        onFocusIn={() => {
          hovering.current.focus = true;
          refresh();
        }}
        onFocusOut={() => {
          hovering.current.focus = false;
          refresh();
        }}
      >
        <button
          ref={bypassButton}
          type="button"
          class={`monitor-button bypass ${monitor.mode === 'bypass' ? 'pressed' : ''}`}
          aria-pressed={monitor.mode === 'bypass'}
          title={wide ? hint(t.singles.bypassHelp) : undefined}
          onClick={() => toggle('bypass')}
        >
          Bypass
        </button>
        {!wide && ((bubble && !dismissed) || helpOpen) && (
          <div class="monitor-bubble">
            <HelpButton
              label="Loudness Match"
              text={t.singles.loudnessMatchHelp}
              placement="window"
              onOpenChange={setHelpOpen}
            />
            <LoudnessMatchSwitch switchFirst={false} />
          </div>
        )}
      </div>
      {wide && <LoudnessMatchSwitch switchFirst />}
    </div>
  );
}
