// The settings the screens change: each setter shows the choice, sends its
// command in order and takes the device's reply into the state; a failure
// shows the "settings" error. A change whose reply the lost link took is no
// failure: it is told as it turned out from the state read when the link is
// back. A setting read anew (the monitor, when the page shows again) is read
// after the page's changes made before it, and does not undo on the screen a
// change made after it.
import type {
  ClipBoundsLinkState,
  DeviceState,
  DiagnosticSettingsState,
  FrameRate,
  HoverHelp,
  LanguageSettingsState,
  MeterScale,
  MonitorMode,
  MonitorState,
  OversamplingEditState,
  LanguageSetting,
  PhaseMode,
  PhaseModeState,
} from './deviceTypes';
import { errorText } from './paramEditQueue';
import { LOST_REPLY, runSetter, type StoreCore } from './storeCore';
import { COMMAND } from './vocabulary';

type Change = Partial<DeviceState>;

/** Whether two replies of the plug-in hold the same values. */
function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  return keys.length === Object.keys(y).length && keys.every((k) => k in y && same(x[k], y[k]));
}

/** A change whose reply the lost link took: answered once the link is back. */
interface LostChange {
  setting: string;
  mark: number;
  show: (device: DeviceState) => Change;
  answer: (taken: boolean) => void;
}

/**
 * The settings' commands, each shown at once: the control shows the choice
 * while its command waits in the ordered outbox, so a quick second click
 * acts on the first. The reply of a command is taken in only when it is the
 * last of its setting; a failure of the last returns the setting to what the
 * plug-in last confirmed.
 */
export function settingOperations(core: StoreCore) {
  const latest = new Map<string, { sent: number; confirmed: Change }>();
  let sent = 0;
  let lost: LostChange[] = [];
  const shown = async <T>(
    setting: string,
    command: Record<string, unknown>,
    show: (device: DeviceState) => Change,
    apply: (reply: T) => Change,
  ): Promise<boolean> => {
    const device = core.device;
    if (!device) return runSetter<T>(core, 'settings', command, apply);
    const change = show(device);
    const mark = ++sent;
    const entry = latest.get(setting);
    const confirmed =
      entry?.confirmed ??
      (Object.fromEntries(Object.keys(change).map((k) => [k, device[k as keyof DeviceState]])) as Change);
    latest.set(setting, { sent: mark, confirmed });
    core.update(change);
    try {
      const reply = await core.executeInOrder<T>(command);
      const now = latest.get(setting);
      if (now?.sent === mark) {
        latest.delete(setting);
        core.update(apply(reply));
      } else if (now) {
        now.confirmed = apply(reply);
      }
      return true;
    } catch (e) {
      const now = latest.get(setting);
      const last = now?.sent === mark;
      if (last) latest.delete(setting);
      // The lost link took the reply, which may have been a success: the
      // choice stays shown until the state read when the link is back.
      if (core.isLost) return new Promise<boolean>((answer) => lost.push({ setting, mark, show, answer }));
      if (last) core.update(now.confirmed);
      core.raise('settings', errorText(e));
      return false;
    }
  };
  // The read goes after every change made before it; a change of the same
  // setting made since is still waiting for its reply, so the control keeps
  // it and the reply is what a failure of that change returns to.
  const reread = async <T>(setting: string, command: Record<string, unknown>, apply: (reply: T) => Change) => {
    try {
      const reply = await core.readInOrder<T>(command);
      const pending = latest.get(setting);
      if (pending) pending.confirmed = apply(reply);
      else core.update(apply(reply));
      return true;
    } catch (e) {
      if (!core.isLost) core.raise('settings', errorText(e));
      return false;
    }
  };
  return {
    /**
     * The link is back and the state read anew: the last change of each
     * setting whose reply was lost answers whether the plug-in holds it (a
     * change it does not hold is told as not made); an earlier change of the
     * same setting answers nothing taken, and tells nothing.
     */
    settleLost: (): void => {
      const device = core.device;
      if (!device || lost.length === 0) return;
      const changes = lost;
      lost = [];
      const last = new Map<string, number>();
      for (const c of changes) last.set(c.setting, Math.max(last.get(c.setting) ?? 0, c.mark));
      for (const c of changes) {
        if (c.mark !== last.get(c.setting)) {
          c.answer(false);
          continue;
        }
        const taken = Object.entries(c.show(device)).every(([k, v]) => same(v, device[k as keyof DeviceState]));
        if (!taken) core.raise('settings', LOST_REPLY);
        c.answer(taken);
      }
    },
    rereadMonitor: () => reread<MonitorState>('monitor', { type: COMMAND.get_monitor }, (monitor) => ({ monitor })),
    setPhaseMode: (phase_mode: string) =>
      shown<PhaseModeState>(
        'phaseMode',
        { type: COMMAND.set_phase_mode, phase_mode },
        (d) => ({ phaseMode: { ...d.phaseMode, value: phase_mode as PhaseMode } }),
        (phaseMode) => ({ phaseMode }),
      ),
    setClipBoundsLinked: (linked: boolean) =>
      shown<ClipBoundsLinkState>(
        'clipBoundsLink',
        { type: COMMAND.set_clip_bounds_link, linked },
        (d) => ({ clipBoundsLink: { ...d.clipBoundsLink, linked } }),
        (clipBoundsLink) => ({ clipBoundsLink }),
      ),
    setOversampling: (args: { mode: string; adaa_enabled?: boolean; strict_ceiling?: string }) =>
      shown<OversamplingEditState>(
        'oversampling',
        { type: COMMAND.set_oversampling, ...args },
        (d) => ({ oversampling: { ...d.oversampling, state: { ...d.oversampling.state, ...args } } }),
        (oversampling) => ({ oversampling }),
      ),
    setMonitorMode: (mode: MonitorMode) =>
      shown<MonitorState>(
        'monitor',
        { type: COMMAND.set_monitor_mode, mode },
        (d) => ({ monitor: { ...d.monitor, mode } }),
        (monitor) => ({ monitor }),
      ),
    setMonitorLoudnessMatch: (enabled: boolean) =>
      shown<MonitorState>(
        'monitor',
        { type: COMMAND.set_monitor_loudness_match, enabled },
        (d) => ({ monitor: { ...d.monitor, loudness_match: enabled } }),
        (monitor) => ({ monitor }),
      ),
    setLanguage: (language: LanguageSetting) =>
      shown<LanguageSettingsState>(
        'language',
        { type: COMMAND.set_language_settings, language },
        (d) => ({ language: { ...d.language, language } }),
        (l) => ({ language: l }),
      ),
    setFrameRate: (frame_rate: FrameRate) =>
      shown<FrameRate>(
        'frameRate',
        { type: COMMAND.set_frame_rate, frame_rate },
        () => ({ frameRate: frame_rate }),
        (frameRate) => ({ frameRate }),
      ),
    setHoverHelp: (hover_help: HoverHelp) =>
      shown<HoverHelp>(
        'hoverHelp',
        { type: COMMAND.set_hover_help, hover_help },
        () => ({ hoverHelp: hover_help }),
        (hoverHelp) => ({ hoverHelp }),
      ),
    setMeterScale: (meter_scale: MeterScale) =>
      shown<MeterScale>(
        'meterScale',
        { type: COMMAND.set_meter_scale, meter_scale },
        () => ({ meterScale: meter_scale }),
        (meterScale) => ({ meterScale }),
      ),
    setLoudnessReference: (loudness_reference: number | null) =>
      shown<number | null>(
        'loudnessReference',
        { type: COMMAND.set_loudness_reference, loudness_reference },
        () => ({ loudnessReference: loudness_reference }),
        (loudnessReference) => ({ loudnessReference }),
      ),
    setCrashReportingConsent: (crash_reporting_consent: boolean) =>
      shown<DiagnosticSettingsState>(
        'diagnostics',
        { type: COMMAND.set_diagnostic_settings, crash_reporting_consent },
        (d) => ({ diagnostics: { ...d.diagnostics, crash_reporting_consent } }),
        (diagnostics) => ({ diagnostics }),
      ),
  };
}
