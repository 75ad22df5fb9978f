// The page's one store of device state: start-up, events, parameter edits,
// setters, errors and notices. Screens read it through the provider.
import { frontendRuntime } from '../bridge/frontendRuntime';
import { startNativeCursorRelay } from '../bridge/nativeCursorRelay';
import { applyDocumentLocale, chooseLocale, type Locale } from '../content/locale/choose';
import { missingPresetDescriptions } from '../content/presetDescriptions';
import { setFrameRateTarget } from '../meters/framePacer';
import type {
  ActivePresetState,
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
  PhaseModeState,
  PresetCatalog,
  UserPresetsState,
} from './deviceTypes';
import { ErrorQueue, type ErrorKind, type PageError } from './errors';
import { NO_RESULT, ParamEditQueue, errorText } from './paramEditQueue';
import { readRestoredState } from './restoredState';
import { PARAM_DISPLAY_NAMES, PARAM_KEYS, type ParamKey, type ParamValues } from './params';
import { TelemetryPoller, TelemetryStore, type TelemetryReply } from './telemetry';

/** What the store needs of the web view; the frontend runtime in the page. */
export interface Backend {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  createChannel(onMessage: (message: unknown) => void): unknown;
}

export interface StoreSnapshot {
  device: DeviceState | null;
  error: PageError | null;
  latencyNotice: number | null;
  locale: Locale;
}

const PRESET_RELEVANT: ParamKey[] = ['dryWet', 'softClipEnable', 'cleanBelow', 'ceiling', 'inflate', 'inflateEnable', 'curve'];
const LATENCY_NOTICE_MS = 8000;
const ACTIVE_PRESET_REFRESH_MS = 150;

const isSafeSequence = (n: unknown): n is number => typeof n === 'number' && Number.isSafeInteger(n) && n >= 0;

interface ParamListReply {
  params: Array<{ param_id: number; display_name: string; value: number; text?: string }>;
}

export class DeviceStore {
  readonly telemetryStore = new TelemetryStore();
  readonly editQueue: ParamEditQueue;
  readonly poller: TelemetryPoller;

  private device: DeviceState | null = null;
  private locale: Locale;
  private readonly errors: ErrorQueue;
  private latencyNotice: number | null = null;
  private latencyTimer: ReturnType<typeof setTimeout> | null = null;
  private latencyFloor = 0;
  private noticeStart = 0;
  private readonly editing = new Map<ParamKey, number>();
  private readonly listeners = new Set<() => void>();
  private snapshot: StoreSnapshot;
  private presetRefreshTimer: ReturnType<typeof setTimeout> | null = null;
  private presetKey = '';
  private started = false;
  private readonly channels: unknown[] = [];
  private readonly unusableEventTypes = new Set<string>();

  constructor(
    private readonly backend: Backend = frontendRuntime,
    private readonly languages?: () => readonly string[],
  ) {
    this.locale = chooseLocale('system', this.languages?.());
    this.errors = new ErrorQueue(
      (e) => {
        this.backend.invoke('vantrel.log_gui_error', { code: `gui.${e.kind}`, message: e.detail }).catch(() => {});
      },
      () => this.publish(),
    );
    this.editQueue = new ParamEditQueue(
      (command) => this.execute(command),
      (message, data) => {
        this.backend.invoke('write_to_log', { entry: { level: 'warn', message, data } }).catch(() => {});
      },
    );
    this.poller = new TelemetryPoller(
      (afterSeq) => this.execute<TelemetryReply>({ type: 'vantrel.get_telemetry', after_seq: afterSeq }),
      this.telemetryStore,
      (text) => this.raise('internal', text),
    );
    this.snapshot = this.makeSnapshot();
  }

  // ---- subscription ------------------------------------------------------

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getSnapshot(): StoreSnapshot {
    return this.snapshot;
  }

  private makeSnapshot(): StoreSnapshot {
    return { device: this.device, error: this.errors?.first ?? null, latencyNotice: this.latencyNotice, locale: this.locale };
  }

  private publish(): void {
    this.snapshot = this.makeSnapshot();
    for (const l of [...this.listeners]) l();
  }

  private update(change: Partial<DeviceState>): void {
    if (!this.device) return;
    this.device = { ...this.device, ...change };
    if (change.language) this.setLocale(chooseLocale(change.language.language, this.languages?.()));
    if (change.frameRate) setFrameRateTarget(change.frameRate);
    this.publish();
    if (change.values) this.watchPresetValues();
  }

  private setLocale(locale: Locale): void {
    this.locale = locale;
    if (typeof document !== 'undefined') applyDocumentLocale(locale);
  }

  // ---- commands ----------------------------------------------------------

  async execute<T = unknown>(command: Record<string, unknown>): Promise<T> {
    const reply = await this.backend.invoke<Record<string, unknown> | null>('execute_device_command', {
      request: { command },
    });
    if (!reply || typeof reply !== 'object' || !('result' in reply)) {
      throw new Error(`device command "${String(command.type)}" returned no result`);
    }
    return reply.result as T;
  }

  private async awaitCommand(command: Record<string, unknown>): Promise<void> {
    await this.backend.invoke('execute_device_command', { request: { command } });
  }

  raise(kind: ErrorKind, detail: string): void {
    this.errors.push({ kind, detail });
  }

  dismissError = (): void => {
    this.errors.dismiss();
  };

  // ---- start-up ----------------------------------------------------------

  /** Runs the start-up sequence once; failures end on the start-up error screen. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    if (typeof document !== 'undefined') applyDocumentLocale(this.locale);
    this.backend
      .invoke<Record<string, string>>('get_frontend_runtime_context')
      .then((context) => startNativeCursorRelay(context ?? {}))
      .catch(() => {});
    try {
      const device = await this.initialize();
      this.device = device;
      this.setLocale(chooseLocale(device.language.language, this.languages?.()));
      this.presetKey = this.presetValuesKey(device.values);
      this.publish();
      this.poller.start();
      this.schedulePresetRefresh();
      this.watchVisibility();
    } catch (error) {
      window.__vantrelPageDiagnostics?.reportError(error);
      this.raise('initialize', errorText(error));
    }
  }

  private async initialize(): Promise<DeviceState> {
    const [, list] = await Promise.all([
      this.backend.invoke('get_plugin_info'),
      this.execute<ParamListReply>({ type: 'core.param.list' }),
    ]);
    const params = list?.params ?? [];
    const paramIds = {} as Record<ParamKey, number>;
    const values = {} as ParamValues;
    const missing: string[] = [];
    for (const key of PARAM_KEYS) {
      const p = params.find((x) => x.display_name === PARAM_DISPLAY_NAMES[key]);
      if (!p) {
        missing.push(PARAM_DISPLAY_NAMES[key]);
        continue;
      }
      paramIds[key] = p.param_id;
      values[key] = Number.isFinite(p.value) ? p.value : 0;
    }
    if (missing.length) throw new Error(`Vantrel parameters not found: ${missing.join(', ')}`);

    const get = <T>(type: string): Promise<T> => this.execute<T>({ type: `vantrel.${type}` });
    const [
      phaseMode, clipBoundsLink, oversampling, monitor, language, frameRate, hoverHelp, meterScale,
      loudnessReference, diagnostics, presetCatalog, activePreset,
    ] = await Promise.all([
      get<PhaseModeState>('get_phase_mode'),
      get<ClipBoundsLinkState>('get_clip_bounds_link'),
      get<OversamplingEditState>('get_oversampling'),
      get<MonitorState>('get_monitor'),
      get<LanguageSettingsState>('get_language_settings'),
      get<FrameRate>('get_frame_rate'),
      get<HoverHelp>('get_hover_help'),
      get<MeterScale>('get_meter_scale'),
      get<number | null>('get_loudness_reference'),
      get<DiagnosticSettingsState>('get_diagnostic_settings'),
      get<PresetCatalog>('list_presets'),
      get<ActivePresetState>('get_active_preset'),
    ]);
    setFrameRateTarget(frameRate);
    const undescribed = missingPresetDescriptions(presetCatalog.presets);
    if (undescribed.length) {
      throw new Error(`content/presetDescriptions is missing descriptions for factory presets: ${undescribed.join(', ')}`);
    }

    const seq = (await this.backend.invoke<{ sequence?: unknown }>('vantrel.notice_sequence'))?.sequence;
    if (!isSafeSequence(seq)) throw new Error('Invalid notice sequence');
    this.noticeStart = seq;
    this.latencyFloor = seq;

    const events = this.backend.createChannel((m) => this.onDeviceEvent(m));
    this.channels.push(events);
    await this.backend.invoke('subscribe_device_events', { channel: events });
    const errors = this.backend.createChannel((m) => this.onBackendError(m));
    this.channels.push(errors);
    await this.backend.invoke('subscribe_backend_errors', { channel: errors });

    const keyByParamId = new Map<number, ParamKey>();
    for (const key of PARAM_KEYS) keyByParamId.set(paramIds[key], key);
    return {
      paramIds, keyByParamId, values, phaseMode, clipBoundsLink, oversampling, monitor, language,
      frameRate, hoverHelp, meterScale, loudnessReference, diagnostics, presetCatalog, activePreset,
    };
  }

  // ---- channels ----------------------------------------------------------

  onDeviceEvent(message: unknown): void {
    const m = message as { type?: unknown; payload?: Record<string, unknown> } | null;
    if (!m || typeof m !== 'object' || !m.payload || typeof m.payload !== 'object') return;
    const payload = m.payload;
    if (m.type === 'custom') {
      this.onCustomEvent(payload);
      return;
    }
    if (payload.type === 'param-values' && Array.isArray(payload.values)) this.onParamValues(payload.values);
  }

  private onCustomEvent(event: Record<string, unknown>): void {
    switch (event.type) {
      case 'vantrel.project_state_restored.v1': {
        const restored = readRestoredState(event.state);
        if (restored) this.update(restored);
        else this.unusableEvent(event.type);
        return;
      }
      case 'vantrel.editor_shown.v1': {
        if (!isSafeSequence(event.sequence)) {
          this.unusableEvent(event.type);
          return;
        }
        this.latencyFloor = Math.max(this.latencyFloor, event.sequence);
        if (this.latencyNotice !== null && this.latencyNotice <= this.latencyFloor) this.dismissLatencyNotice();
        this.poller.start();
        return;
      }
      case 'vantrel.editor_hidden.v1':
        this.poller.stop();
        return;
      case 'vantrel.latency_changed.v1': {
        const seq = event.sequence;
        if (!isSafeSequence(seq)) {
          this.unusableEvent(event.type);
          return;
        }
        if (seq <= this.noticeStart) return;
        if (document.visibilityState !== 'visible' || seq <= this.latencyFloor) return;
        this.showLatencyNotice(seq);
        return;
      }
      default:
    }
  }

  /** An event of a known type that the page cannot use: reported once per type, then ignored. */
  private unusableEvent(type: string): void {
    if (this.unusableEventTypes.has(type)) return;
    this.unusableEventTypes.add(type);
    this.raise('internal', `Ignored a malformed device event: ${type}`);
  }

  private onParamValues(list: unknown[]): void {
    const device = this.device;
    if (!device) return;
    let values: ParamValues | null = null;
    for (const item of list) {
      const { param_id, value } = (item ?? {}) as { param_id?: number; value?: number };
      if (typeof param_id !== 'number' || typeof value !== 'number' || !Number.isFinite(value)) continue;
      const key = device.keyByParamId.get(param_id);
      if (!key || this.editing.has(key)) continue;
      if ((values ?? device.values)[key] === value) continue;
      values ??= { ...device.values };
      values[key] = value;
    }
    if (values) this.update({ values });
  }

  private onBackendError(message: unknown): void {
    const m = message as { type?: unknown; code?: unknown; message?: unknown } | null;
    if (!m || m.type !== 'drovik.backend_error.v1' || typeof m.code !== 'string' || typeof m.message !== 'string') return;
    this.raise('internal', m.message);
  }

  // ---- notices -----------------------------------------------------------

  private showLatencyNotice(sequence: number): void {
    this.latencyNotice = sequence;
    if (this.latencyTimer !== null) clearTimeout(this.latencyTimer);
    this.latencyTimer = setTimeout(() => this.dismissLatencyNotice(), LATENCY_NOTICE_MS);
    this.publish();
  }

  dismissLatencyNotice = (): void => {
    if (this.latencyTimer !== null) clearTimeout(this.latencyTimer);
    this.latencyTimer = null;
    if (this.latencyNotice === null) return;
    this.latencyNotice = null;
    this.publish();
  };

  private watchVisibility(): void {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') {
        this.execute<MonitorState>({ type: 'vantrel.get_monitor' })
          .then((monitor) => this.update({ monitor }))
          .catch((e) => this.raise('settings', errorText(e)));
      } else {
        this.dismissLatencyNotice();
      }
    });
    window.addEventListener('pagehide', () => this.poller.stop());
  }

  // ---- parameters --------------------------------------------------------

  private editFailed(result: unknown): void {
    if (result === NO_RESULT) this.raise('settings', 'Parameter edit failed');
  }

  isEditing(key: ParamKey): boolean {
    return this.editing.has(key);
  }

  beginParamEdit = (key: ParamKey): void => {
    this.editing.set(key, (this.editing.get(key) ?? 0) + 1);
    void this.editQueue.begin(this.device?.paramIds[key]).then((r) => this.editFailed(r));
  };

  endParamEdit = (key: ParamKey): void => {
    const mark = this.editing.get(key);
    void this.editQueue.end(this.device?.paramIds[key]).then((r) => {
      if (this.editing.get(key) === mark) this.editing.delete(key);
      this.editFailed(r);
    });
  };

  sendParamValue = (key: ParamKey, value: number): void => {
    const device = this.device;
    if (!device) return;
    if (key === 'inflate' && value !== device.values.inflate && device.values.inflateEnable < 0.5) {
      const id = device.paramIds.inflateEnable;
      void this.editQueue.begin(id).then((r) => this.editFailed(r));
      void this.editQueue.value(id, 1).then((r) => this.editFailed(r));
      void this.editQueue.end(id).then((r) => this.editFailed(r));
      this.update({ values: { ...this.device!.values, inflateEnable: 1 } });
    }
    this.update({ values: { ...this.device!.values, [key]: value } });
    void this.editQueue.value(device.paramIds[key], value).then((r) => this.editFailed(r));
  };

  /** A complete gesture: begin, one value, end. */
  setParam = (key: ParamKey, value: number): void => {
    this.beginParamEdit(key);
    this.sendParamValue(key, value);
    this.endParamEdit(key);
  };

  // ---- active preset refresh ---------------------------------------------

  private presetValuesKey(values: ParamValues): string {
    return PRESET_RELEVANT.map((k) => values[k]).join(',');
  }

  private watchPresetValues(): void {
    if (!this.device) return;
    const key = this.presetValuesKey(this.device.values);
    if (key === this.presetKey) return;
    this.presetKey = key;
    this.schedulePresetRefresh();
  }

  private schedulePresetRefresh(): void {
    if (this.presetRefreshTimer !== null) clearTimeout(this.presetRefreshTimer);
    this.presetRefreshTimer = setTimeout(() => {
      this.presetRefreshTimer = null;
      this.execute<ActivePresetState>({ type: 'vantrel.get_active_preset' })
        .then((activePreset) => this.update({ activePreset }))
        .catch((e) => this.raise('refresh', errorText(e)));
    }, ACTIVE_PRESET_REFRESH_MS);
  }

  // ---- setters -----------------------------------------------------------

  private async set<T>(kind: ErrorKind, command: Record<string, unknown>, apply: (reply: T) => Partial<DeviceState>): Promise<boolean> {
    try {
      const reply = await this.execute<T>(command);
      this.update(apply(reply));
      return true;
    } catch (e) {
      this.raise(kind, errorText(e));
      return false;
    }
  }

  setPhaseMode = (phase_mode: string) =>
    this.set<PhaseModeState>('settings', { type: 'vantrel.set_phase_mode', phase_mode }, (phaseMode) => ({ phaseMode }));
  setClipBoundsLinked = (linked: boolean) =>
    this.set<ClipBoundsLinkState>('settings', { type: 'vantrel.set_clip_bounds_link', linked }, (clipBoundsLink) => ({ clipBoundsLink }));
  setOversampling = (args: { mode: string; adaa_enabled?: boolean; strict_ceiling?: string }) =>
    this.set<OversamplingEditState>('settings', { type: 'vantrel.set_oversampling', ...args }, (oversampling) => ({ oversampling }));
  setMonitorMode = (mode: MonitorMode) => {
    if (this.device) this.update({ monitor: { ...this.device.monitor, mode } });
    return this.set<MonitorState>('settings', { type: 'vantrel.set_monitor_mode', mode }, (monitor) => ({ monitor }));
  };
  setMonitorLoudnessMatch = (enabled: boolean) => {
    if (this.device) this.update({ monitor: { ...this.device.monitor, loudness_match: enabled } });
    return this.set<MonitorState>('settings', { type: 'vantrel.set_monitor_loudness_match', enabled }, (monitor) => ({ monitor }));
  };
  setLanguage = (language: string) =>
    this.set<LanguageSettingsState>('settings', { type: 'vantrel.set_language_settings', language }, (l) => ({ language: l }));
  setFrameRate = (frame_rate: FrameRate) =>
    this.set<FrameRate>('settings', { type: 'vantrel.set_frame_rate', frame_rate }, (frameRate) => ({ frameRate }));
  setHoverHelp = (hover_help: HoverHelp) =>
    this.set<HoverHelp>('settings', { type: 'vantrel.set_hover_help', hover_help }, (hoverHelp) => ({ hoverHelp }));
  setMeterScale = (meter_scale: MeterScale) =>
    this.set<MeterScale>('settings', { type: 'vantrel.set_meter_scale', meter_scale }, (meterScale) => ({ meterScale }));
  setLoudnessReference = (loudness_reference: number | null) =>
    this.set<number | null>('settings', { type: 'vantrel.set_loudness_reference', loudness_reference }, (loudnessReference) => ({
      loudnessReference,
    }));
  setCrashReportingConsent = (crash_reporting_consent: boolean) =>
    this.set<DiagnosticSettingsState>('settings', { type: 'vantrel.set_diagnostic_settings', crash_reporting_consent }, (diagnostics) => ({
      diagnostics,
    }));

  applyPreset = (preset_id: string) =>
    this.set<{ active: ActivePresetState }>('load', { type: 'vantrel.apply_preset', preset_id }, (r) => ({ activePreset: r.active }));
  stepActivePreset = (step: 'previous' | 'next') =>
    this.set<{ active: ActivePresetState }>('load', { type: 'vantrel.step_active_preset', step }, (r) => ({ activePreset: r.active }));
  refreshPresetCatalog = async (): Promise<boolean> => {
    const ok = await this.set<PresetCatalog>('refresh', { type: 'vantrel.list_presets' }, (presetCatalog) => ({ presetCatalog }));
    return ok && this.set<ActivePresetState>('refresh', { type: 'vantrel.get_active_preset' }, (activePreset) => ({ activePreset }));
  };
  private userPresets = (kind: ErrorKind, command: Record<string, unknown>) =>
    this.set<UserPresetsState>(kind, command, (r) => ({ presetCatalog: r.catalog, activePreset: r.active }));
  saveUserPreset = (name: string) => this.userPresets('save', { type: 'vantrel.save_user_preset', name });
  overwriteUserPreset = (preset_id: string) => this.userPresets('save', { type: 'vantrel.overwrite_user_preset', preset_id });
  renameUserPreset = (preset_id: string, name: string) =>
    this.userPresets('rename', { type: 'vantrel.rename_user_preset', preset_id, name });
  deleteUserPreset = (preset_id: string) => this.userPresets('delete', { type: 'vantrel.delete_user_preset', preset_id });

  private async plain(kind: ErrorKind, command: Record<string, unknown>): Promise<boolean> {
    try {
      await this.awaitCommand(command);
      return true;
    } catch (e) {
      this.raise(kind, errorText(e));
      return false;
    }
  }
  resetTelemetryMaxima = () => this.plain('reset', { type: 'vantrel.reset_telemetry_maxima' });
  resetIntegratedLoudness = () => this.plain('reset', { type: 'vantrel.reset_integrated_loudness' });
  openHelpDocument = (section?: string) =>
    this.plain('guide', section ? { type: 'vantrel.open_help_document', locale: this.locale, section } : { type: 'vantrel.open_help_document', locale: this.locale });
  /** Support file generation reports failures to its dialog, not the queue. */
  generateSupportFile = (): Promise<void> => this.awaitCommand({ type: 'vantrel.generate_support_file' });
}
