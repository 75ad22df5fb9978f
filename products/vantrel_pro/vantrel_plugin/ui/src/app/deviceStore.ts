// The page's one store of device state. Screens read it through the
// provider, which exposes the state with the operations by their names. Its
// parts: start-up (startup.ts), parameter edits (paramEdits.ts), presets
// (presets.ts) and settings (settings.ts); here the state itself, the command
// road, the event channels, errors and notices.
import { frontendRuntime } from '../bridge/frontendRuntime';
import { startNativeCursorRelay } from '../bridge/nativeCursorRelay';
import type { ConnectionLoss } from '../bridge/webviewBridge';
import { applyDocumentLocale, chooseLocale, type Locale } from '../content/locale/choose';
import { setFrameRateTarget } from '../meters/framePacer';
import type { DeviceState } from './deviceTypes';
import { ErrorQueue, type ErrorKind, type PageError } from './errors';
import { ParamEdits } from './paramEdits';
import { errorText } from './paramEditQueue';
import { PresetOperations } from './presets';
import { readRestoredState } from './restoredState';
import { settingOperations } from './settings';
import { isSafeSequence, readDeviceState } from './startup';
import {
  runAction,
  type Announcement,
  type AnnouncementKey,
  type Backend,
  type StoreCore,
  type Words,
} from './storeCore';
import { TelemetryPoller, TelemetryStore, type TelemetryReply } from './telemetry';
import { CHANNEL_TAG, COMMAND, EVENT, GUI_COMMAND } from './vocabulary';

export interface StoreSnapshot {
  device: DeviceState | null;
  error: PageError | null;
  /** Set once the plug-in can no longer be reached; nothing the page does arrives any more. */
  connectionLoss: ConnectionLoss | null;
  latencyNotice: number | null;
  /** The last outcome told (the page's polite live region says it once). */
  announcement: Announcement | null;
  locale: Locale;
}

const LATENCY_NOTICE_MS = 8000;

export class DeviceStore implements StoreCore {
  readonly telemetryStore = new TelemetryStore();
  readonly poller: TelemetryPoller;

  private current: DeviceState | null = null;
  private connectionLoss: ConnectionLoss | null = null;
  private locale: Locale;
  private readonly errors: ErrorQueue;
  private latencyNotice: number | null = null;
  private announcement: Announcement | null = null;
  private latencyTimer: ReturnType<typeof setTimeout> | null = null;
  private latencyFloor = 0;
  /** Whether the editor shows the page (its shown and hidden events); the telemetry is polled only then. */
  private editorShown = true;
  private noticeStart = 0;
  private readonly listeners = new Set<() => void>();
  private snapshot: StoreSnapshot;
  private started = false;
  private readonly channels: unknown[] = [];
  private readonly unusableEventTypes = new Set<string>();

  private readonly params = new ParamEdits(this, (message, data) => {
    this.backend.writeToLog({ level: 'warn', message, data }).catch(() => {});
  });
  private readonly presets = new PresetOperations(this);
  private readonly settings = settingOperations(this);

  constructor(
    private readonly backend: Backend = frontendRuntime,
    private readonly languages?: () => readonly string[],
  ) {
    this.locale = chooseLocale('system', this.languages?.());
    this.errors = new ErrorQueue(
      (e) => {
        this.backend.invoke(COMMAND.log_gui_error, { code: `gui.${e.kind}`, message: e.detail }).catch(() => {});
      },
      () => this.publish(),
    );
    this.poller = new TelemetryPoller(
      (afterSeq) => this.execute<TelemetryReply>({ type: COMMAND.get_telemetry, after_seq: afterSeq }),
      this.telemetryStore,
      (text) => this.raise('internal', text),
    );
    this.snapshot = this.makeSnapshot();
  }

  // ---- the operations the provider exposes, by part ----------------------

  readonly isEditing = this.params.isEditing;
  readonly beginParamEdit = this.params.begin;
  readonly endParamEdit = this.params.end;
  readonly sendParamValue = this.params.send;
  readonly setParam = this.params.set;

  readonly applyPreset = this.presets.apply;
  readonly stepActivePreset = this.presets.step;
  readonly refreshPresetCatalog = this.presets.refreshCatalog;
  readonly saveUserPreset = this.presets.save;
  readonly overwriteUserPreset = this.presets.overwrite;
  readonly renameUserPreset = this.presets.rename;
  readonly deleteUserPreset = this.presets.remove;

  readonly setPhaseMode = this.settings.setPhaseMode;
  readonly setClipBoundsLinked = this.settings.setClipBoundsLinked;
  readonly setOversampling = this.settings.setOversampling;
  readonly setMonitorMode = this.settings.setMonitorMode;
  readonly setMonitorLoudnessMatch = this.settings.setMonitorLoudnessMatch;
  readonly setLanguage = this.settings.setLanguage;
  readonly setFrameRate = this.settings.setFrameRate;
  readonly setHoverHelp = this.settings.setHoverHelp;
  readonly setMeterScale = this.settings.setMeterScale;
  readonly setLoudnessReference = this.settings.setLoudnessReference;
  readonly setCrashReportingConsent = this.settings.setCrashReportingConsent;

  resetTelemetryMaxima = () => runAction(this, 'reset', { type: COMMAND.reset_telemetry_maxima });
  resetIntegratedLoudness = () => runAction(this, 'reset', { type: COMMAND.reset_integrated_loudness });
  openHelpDocument = (section?: string) =>
    runAction(
      this,
      'guide',
      section
        ? { type: COMMAND.open_help_document, locale: this.locale, section }
        : { type: COMMAND.open_help_document, locale: this.locale },
    );
  /** Support file generation reports failures to its dialog, not the queue. */
  generateSupportFile = (): Promise<void> => this.awaitCommand({ type: COMMAND.generate_support_file });

  // ---- subscription ------------------------------------------------------

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getSnapshot(): StoreSnapshot {
    return this.snapshot;
  }

  get device(): DeviceState | null {
    return this.current;
  }

  private makeSnapshot(): StoreSnapshot {
    return {
      device: this.current,
      error: this.errors?.first ?? null,
      connectionLoss: this.connectionLoss,
      latencyNotice: this.latencyNotice,
      announcement: this.announcement,
      locale: this.locale,
    };
  }

  private publish(): void {
    this.snapshot = this.makeSnapshot();
    for (const l of [...this.listeners]) l();
  }

  update(change: Partial<DeviceState>): void {
    if (!this.current) return;
    this.current = { ...this.current, ...change };
    if (change.language) this.setLocale(chooseLocale(change.language.language, this.languages?.()));
    if (change.frameRate) setFrameRateTarget(change.frameRate);
    this.publish();
    if (change.values) this.presets.valuesChanged(this.current.values);
  }

  private setLocale(locale: Locale): void {
    this.locale = locale;
    if (typeof document !== 'undefined') applyDocumentLocale(locale);
  }

  // ---- commands ----------------------------------------------------------

  async execute<T = unknown>(command: Record<string, unknown>): Promise<T> {
    const reply = await this.backend.invoke<Record<string, unknown> | null>(GUI_COMMAND.execute_device_command, {
      request: { command },
    });
    if (!reply || typeof reply !== 'object' || !('result' in reply)) {
      throw new Error(`device command "${String(command.type)}" returned no result`);
    }
    return reply.result as T;
  }

  executeInOrder<T = unknown>(command: Record<string, unknown>): Promise<T> {
    return this.params.queue.run(() => this.execute<T>(command));
  }

  readInOrder<T = unknown>(command: Record<string, unknown>): Promise<T> {
    return this.params.queue.sendInTurn(() => this.execute<T>(command));
  }

  /** Whether the plug-in is out of reach now. */
  get isLost(): boolean {
    return this.connectionLoss !== null;
  }

  async awaitCommand(command: Record<string, unknown>): Promise<void> {
    await this.backend.invoke(GUI_COMMAND.execute_device_command, { request: { command } });
  }

  raise(kind: ErrorKind, detail: string): void {
    this.errors.push({ kind, detail });
  }

  announce = (key: AnnouncementKey, subject: Words = ''): void => {
    this.announcement = { key, subject, seq: (this.announcement?.seq ?? 0) + 1 };
    this.publish();
  };

  dismissError = (): void => {
    this.errors.dismiss();
  };

  // ---- start-up ----------------------------------------------------------

  /** Runs the start-up sequence once; failures end on the start-up error screen. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    if (typeof document !== 'undefined') applyDocumentLocale(this.locale);
    this.backend.onConnectionLost?.(
      (loss) => this.connectionLost(loss),
      () => void this.connectionRestored(),
    );
    this.backend
      .getFrontendRuntimeContext()
      .then((context) => startNativeCursorRelay(context ?? {}))
      .catch(() => {});
    try {
      const { device, noticeSequence } = await readDeviceState(this.backend, this, {
        onDeviceEvent: (m) => this.onDeviceEvent(m),
        onBackendError: (m) => this.onBackendError(m),
        keep: (channel) => this.channels.push(channel),
      });
      this.noticeStart = noticeSequence;
      this.latencyFloor = noticeSequence;
      this.current = device;
      this.setLocale(chooseLocale(device.language.language, this.languages?.()));
      this.publish();
      this.pollTelemetry();
      this.presets.started(device.values);
      this.watchVisibility();
    } catch (error) {
      window.__vantrelPageDiagnostics?.reportError(error);
      this.raise('initialize', errorText(error));
    }
  }

  // ---- channels ----------------------------------------------------------

  onDeviceEvent(message: unknown): void {
    const m = message as { type?: unknown; payload?: Record<string, unknown> } | null;
    if (!m || typeof m !== 'object' || !m.payload || typeof m.payload !== 'object') return;
    const payload = m.payload;
    if (m.type === CHANNEL_TAG.custom) {
      this.onCustomEvent(payload);
      return;
    }
    if (payload.type === CHANNEL_TAG.param_values && Array.isArray(payload.values))
      this.params.received(payload.values);
  }

  private onCustomEvent(event: Record<string, unknown>): void {
    switch (event.type) {
      case EVENT.project_state_restored: {
        const restored = readRestoredState(event.state);
        if (restored) this.update(restored);
        else this.unusableEvent(event.type);
        return;
      }
      case EVENT.editor_shown: {
        if (!isSafeSequence(event.sequence)) {
          this.unusableEvent(event.type);
          return;
        }
        this.latencyFloor = Math.max(this.latencyFloor, event.sequence);
        if (this.latencyNotice !== null && this.latencyNotice <= this.latencyFloor) this.dismissLatencyNotice();
        this.editorShown = true;
        this.pollTelemetry(true);
        return;
      }
      case EVENT.editor_hidden:
        this.editorShown = false;
        this.poller.stop();
        return;
      case EVENT.latency_changed: {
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

  private onBackendError(message: unknown): void {
    const m = message as { type?: unknown; code?: unknown; message?: unknown } | null;
    if (!m || m.type !== EVENT.backend_error || typeof m.code !== 'string' || typeof m.message !== 'string') return;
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
        void this.settings.rereadMonitor();
        this.pollTelemetry();
      } else {
        this.dismissLatencyNotice();
        // A hidden document draws nothing: the meters are asked for again when it shows.
        if (document.visibilityState === 'hidden') this.poller.stop();
      }
    });
    window.addEventListener('pagehide', () => this.stop());
  }

  /**
   * Polls the telemetry while the editor shows the page and the document is
   * not hidden; `restart` starts a new run even when one is going.
   */
  private pollTelemetry(restart = false): void {
    if (!this.editorShown || this.connectionLoss || document.visibilityState === 'hidden') return;
    if (restart || !this.poller.isRunning) this.poller.start();
  }

  /** The plug-in is out of reach: the page stops asking it and says so. */
  private connectionLost(loss: ConnectionLoss): void {
    if (this.connectionLoss) return;
    this.connectionLoss = loss;
    this.stop();
    this.publish();
  }

  /**
   * The bootstrap reached the plug-in again: the page reads its state anew
   * (the subscriptions went with the old connection) and says what it sent
   * that the plug-in could not confirm.
   */
  private async connectionRestored(): Promise<void> {
    if (!this.connectionLoss) return;
    this.params.resume();
    if (!this.current) {
      // The connection never held: start as a fresh page does.
      this.connectionLoss = null;
      this.errors.clear();
      this.started = false;
      await this.start();
      // A page refused or cut off before it ever showed the plug-in is back as the user left it waiting.
      if (this.current) this.announce('linkBack');
      return;
    }
    try {
      const { device } = await readDeviceState(this.backend, this, {
        onDeviceEvent: (m) => this.onDeviceEvent(m),
        onBackendError: (m) => this.onBackendError(m),
        keep: (channel) => this.channels.push(channel),
      });
      this.connectionLoss = null;
      this.current = device;
      this.announce('linkBack');
      this.settings.settleLost();
      this.presets.started(device.values);
      void this.presets.settleLost();
      this.pollTelemetry(true);
    } catch (error) {
      if (!this.connectionLoss) this.raise('initialize', errorText(error));
    }
  }

  /** Stops the telemetry polling and a pending active-preset re-read (the page goes away). */
  stop(): void {
    this.poller.stop();
    this.presets.stop();
  }
}
