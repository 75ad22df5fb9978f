// The settings the screens change: each setter sends its command and takes
// the device's reply into the state; a failure shows the "settings" error.
import type {
  ClipBoundsLinkState,
  DiagnosticSettingsState,
  FrameRate,
  HoverHelp,
  LanguageSettingsState,
  MeterScale,
  MonitorMode,
  MonitorState,
  OversamplingEditState,
  PhaseModeState,
} from './deviceTypes';
import { runSetter, type StoreCore } from './storeCore';
import { COMMAND } from './vocabulary';

export function settingOperations(core: StoreCore) {
  const set = <T>(command: Record<string, unknown>, apply: (reply: T) => Parameters<StoreCore['update']>[0]) =>
    runSetter<T>(core, 'settings', command, apply);
  return {
    setPhaseMode: (phase_mode: string) =>
      set<PhaseModeState>({ type: COMMAND.set_phase_mode, phase_mode }, (phaseMode) => ({ phaseMode })),
    setClipBoundsLinked: (linked: boolean) =>
      set<ClipBoundsLinkState>({ type: COMMAND.set_clip_bounds_link, linked }, (clipBoundsLink) => ({
        clipBoundsLink,
      })),
    setOversampling: (args: { mode: string; adaa_enabled?: boolean; strict_ceiling?: string }) =>
      set<OversamplingEditState>({ type: COMMAND.set_oversampling, ...args }, (oversampling) => ({ oversampling })),
    /** Shows the mode at once; the reply confirms it. */
    setMonitorMode: (mode: MonitorMode) => {
      if (core.device) core.update({ monitor: { ...core.device.monitor, mode } });
      return set<MonitorState>({ type: COMMAND.set_monitor_mode, mode }, (monitor) => ({ monitor }));
    },
    setMonitorLoudnessMatch: (enabled: boolean) => {
      if (core.device) core.update({ monitor: { ...core.device.monitor, loudness_match: enabled } });
      return set<MonitorState>({ type: COMMAND.set_monitor_loudness_match, enabled }, (monitor) => ({ monitor }));
    },
    setLanguage: (language: string) =>
      set<LanguageSettingsState>({ type: COMMAND.set_language_settings, language }, (l) => ({ language: l })),
    setFrameRate: (frame_rate: FrameRate) =>
      set<FrameRate>({ type: COMMAND.set_frame_rate, frame_rate }, (frameRate) => ({ frameRate })),
    setHoverHelp: (hover_help: HoverHelp) =>
      set<HoverHelp>({ type: COMMAND.set_hover_help, hover_help }, (hoverHelp) => ({ hoverHelp })),
    setMeterScale: (meter_scale: MeterScale) =>
      set<MeterScale>({ type: COMMAND.set_meter_scale, meter_scale }, (meterScale) => ({ meterScale })),
    setLoudnessReference: (loudness_reference: number | null) =>
      set<number | null>({ type: COMMAND.set_loudness_reference, loudness_reference }, (loudnessReference) => ({
        loudnessReference,
      })),
    setCrashReportingConsent: (crash_reporting_consent: boolean) =>
      set<DiagnosticSettingsState>(
        { type: COMMAND.set_diagnostic_settings, crash_reporting_consent },
        (diagnostics) => ({ diagnostics }),
      ),
  };
}
