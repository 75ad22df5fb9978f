// The page's start-up reads: the parameter ids by display name, then the
// twelve device settings and the notice sequence together, then the two
// subscriptions together.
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
  MonitorState,
  OversamplingEditState,
  PhaseModeState,
  PresetCatalog,
} from './deviceTypes';
import { errorText } from './paramEditQueue';
import { firstPresetWindow } from './presetCatalog';
import { PARAM_DISPLAY_NAMES, PARAM_KEYS, type ParamKey, type ParamValues } from './params';
import type { Backend, StoreCore } from './storeCore';
import { COMMAND, GUI_COMMAND, STANDARD_COMMAND, type CommandName } from './vocabulary';

interface ParamListReply {
  params: Array<{ param_id: number; display_name: string; value: number; text?: string }>;
}

/** Awaits every promise of a record (all sent at once, in the record's order). */
async function allOf<T extends Record<string, Promise<unknown>>>(reads: T): Promise<{ [K in keyof T]: Awaited<T[K]> }> {
  const entries = Object.entries(reads);
  const results = await Promise.all(entries.map(([, read]) => read));
  return Object.fromEntries(entries.map(([key], i) => [key, results[i]])) as { [K in keyof T]: Awaited<T[K]> };
}

export const isSafeSequence = (n: unknown): n is number => typeof n === 'number' && Number.isSafeInteger(n) && n >= 0;

export interface Started {
  device: DeviceState;
  /** The editor's notice sequence when the page started. */
  noticeSequence: number;
}

/**
 * Reads the device state and subscribes `onDeviceEvent` and `onBackendError`
 * to their channels. Throws (with the text the start-up error shows) when a
 * read fails or a parameter the page knows is not listed.
 */
export async function readDeviceState(
  backend: Backend,
  core: Pick<StoreCore, 'execute'>,
  channels: {
    onDeviceEvent(message: unknown): void;
    onBackendError(message: unknown): void;
    keep(channel: unknown): void;
  },
): Promise<Started> {
  const [, list] = await Promise.all([
    backend.invoke(GUI_COMMAND.get_plugin_info),
    core.execute<ParamListReply>({ type: STANDARD_COMMAND.param_list }),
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

  const get = <T>(type: (typeof COMMAND)[CommandName]): Promise<T> => core.execute<T>({ type });
  const settingsRead = allOf({
    phaseMode: get<PhaseModeState>(COMMAND.get_phase_mode),
    clipBoundsLink: get<ClipBoundsLinkState>(COMMAND.get_clip_bounds_link),
    oversampling: get<OversamplingEditState>(COMMAND.get_oversampling),
    monitor: get<MonitorState>(COMMAND.get_monitor),
    language: get<LanguageSettingsState>(COMMAND.get_language_settings),
    frameRate: get<FrameRate>(COMMAND.get_frame_rate),
    hoverHelp: get<HoverHelp>(COMMAND.get_hover_help),
    meterScale: get<MeterScale>(COMMAND.get_meter_scale),
    loudnessReference: get<number | null>(COMMAND.get_loudness_reference),
    diagnostics: get<DiagnosticSettingsState>(COMMAND.get_diagnostic_settings),
    presetCatalog: firstPresetWindow(core.execute.bind(core)).catch((e: unknown): PresetCatalog => ({
      presets: [],
      unavailable: errorText(e),
    })),
    activePreset: get<ActivePresetState>(COMMAND.get_active_preset),
  });
  // Read beside the settings; a failure of the settings is told first.
  const sequenceRead = backend.invoke<{ sequence?: unknown }>(COMMAND.notice_sequence);
  sequenceRead.catch(() => {});
  const settings = await settingsRead;
  setFrameRateTarget(settings.frameRate);
  const undescribed = missingPresetDescriptions(settings.presetCatalog.presets);
  if (undescribed.length) {
    throw new Error(
      `content/presetDescriptions is missing descriptions for factory presets: ${undescribed.join(', ')}`,
    );
  }

  const seq = (await sequenceRead)?.sequence;
  if (!isSafeSequence(seq)) throw new Error('Invalid notice sequence');

  // Both subscriptions go at once, device events first.
  const events = backend.createChannel((m) => channels.onDeviceEvent(m));
  channels.keep(events);
  const errors = backend.createChannel((m) => channels.onBackendError(m));
  channels.keep(errors);
  await Promise.all([
    backend.invoke(GUI_COMMAND.subscribe_device_events, { channel: events }),
    backend.invoke(GUI_COMMAND.subscribe_backend_errors, { channel: errors }),
  ]);

  const keyByParamId = new Map<number, ParamKey>();
  for (const key of PARAM_KEYS) keyByParamId.set(paramIds[key], key);
  return {
    device: { paramIds, keyByParamId, values, ...settings },
    noticeSequence: seq,
  };
}
