// The plug-in's command and event names, and the settings' spellings, from
// src/generated/vocabulary.ts (written from the C++ declarations at build
// time). The page names a command as COMMAND.<name>, so a command renamed in
// C++ stops the page's type check where it is sent.
import {
  COMMAND,
  EVENT,
  FRAME_RATES,
  GUI_COMMAND,
  HOVER_HELP_SETTINGS,
  LANGUAGE_SETTINGS,
  METER_SCALES,
  MONITOR_MODES,
  PHASE_MODES,
} from '../generated/vocabulary';

export {
  CHANNEL_TAG,
  COMMAND,
  EVENT,
  GUI_COMMAND,
  LOUDNESS_REFERENCE_RANGE,
  STANDARD_COMMAND,
} from '../generated/vocabulary';

export type CommandName = keyof typeof COMMAND;
export type GuiCommandName = keyof typeof GUI_COMMAND;
export type EventName = keyof typeof EVENT;
export type LanguageSetting = (typeof LANGUAGE_SETTINGS)[number];
export type MeterScale = (typeof METER_SCALES)[number];
export type HoverHelp = (typeof HOVER_HELP_SETTINGS)[number];
export type MonitorMode = (typeof MONITOR_MODES)[number];
export type PhaseMode = (typeof PHASE_MODES)[number];
export type FrameRate = (typeof FRAME_RATES)[number];

export { FRAME_RATES, LANGUAGE_SETTINGS };

export const isMeterScale = (v: unknown): v is MeterScale => (METER_SCALES as readonly unknown[]).includes(v);

/**
 * Every command the plug-in declares and whether the page sends it. A command
 * added in C++ stops the page's type check here until the page says which it
 * is (and vocabulary.test.ts holds the page to what it says).
 */
export const PAGE_COMMANDS = {
  get_telemetry: 'sent',
  get_monitor: 'sent',
  set_monitor_mode: 'sent',
  set_monitor_loudness_match: 'sent',
  get_phase_mode: 'sent',
  set_phase_mode: 'sent',
  get_clip_bounds_link: 'sent',
  set_clip_bounds_link: 'sent',
  get_oversampling: 'sent',
  set_oversampling: 'sent',
  get_active_preset: 'sent',
  apply_preset: 'sent',
  step_active_preset: 'sent',
  list_presets: 'sent',
  save_user_preset: 'sent',
  overwrite_user_preset: 'sent',
  rename_user_preset: 'sent',
  delete_user_preset: 'sent',
  get_language_settings: 'sent',
  set_language_settings: 'sent',
  get_frame_rate: 'sent',
  set_frame_rate: 'sent',
  get_hover_help: 'sent',
  set_hover_help: 'sent',
  get_meter_scale: 'sent',
  set_meter_scale: 'sent',
  get_loudness_reference: 'sent',
  set_loudness_reference: 'sent',
  get_diagnostic_settings: 'sent',
  set_diagnostic_settings: 'sent',
  get_preset_change_snap_adjust: 'not sent',
  set_preset_change_snap_adjust_settings: 'not sent',
  set_telemetry_visible: 'not sent',
  reset_telemetry_maxima: 'sent',
  reset_integrated_loudness: 'sent',
  generate_support_file: 'sent',
  open_help_document: 'sent',
  open_product_page: 'not sent',
  log_gui_error: 'sent',
  notice_sequence: 'sent',
} as const satisfies Record<CommandName, 'sent' | 'not sent'>;

/**
 * Every command of the editor framework and whether the page invokes it; a
 * GUI command renamed or added in C++ stops the type check here as a device
 * command does.
 */
export const PAGE_GUI_COMMANDS = {
  get_plugin_info: 'sent',
  subscribe_device_events: 'sent',
  subscribe_backend_errors: 'sent',
  write_to_log: 'sent',
  focus_host_window: 'sent',
  get_frontend_runtime_context: 'sent',
  get_gui_session_state: 'not sent',
  set_gui_session_state: 'not sent',
  execute_device_command: 'sent',
} as const satisfies Record<GuiCommandName, 'sent' | 'not sent'>;

/**
 * Every event the plug-in declares and whether the page acts on it; a new
 * event stops the type check here as a new command does.
 */
export const PAGE_EVENTS = {
  latency_changed: 'handled',
  project_state_restored: 'handled',
  diagnostic_settings: 'not handled',
  editor_shown: 'handled',
  editor_hidden: 'handled',
  backend_error: 'handled',
} as const satisfies Record<EventName, 'handled' | 'not handled'>;
