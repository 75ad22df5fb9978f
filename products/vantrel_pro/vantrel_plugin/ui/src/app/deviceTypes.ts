// Reply records the page receives from the plug-in.
import type { ParamKey, ParamValues } from './params';
import type { FrameRate, HoverHelp, LanguageSetting, MeterScale, MonitorMode, PhaseMode } from './vocabulary';

export type { FrameRate, HoverHelp, LanguageSetting, MeterScale, MonitorMode, PhaseMode } from './vocabulary';

export interface ChoiceOption {
  value: string;
  label: string;
}
export interface PhaseModeState {
  value: PhaseMode;
  options: ChoiceOption[];
}
export interface ClipBoundsLinkState {
  linked: boolean;
}
export interface OversamplingState {
  mode: string;
  custom_factor: number;
  effective_factor: number;
  filter_order: number;
  adaa_enabled: boolean;
  strict_ceiling: string;
}
export interface OversamplingEditState {
  state: OversamplingState;
  metadata: {
    modes: ChoiceOption[];
    strict_ceiling_options: ChoiceOption[];
    custom_factors?: number[];
    filter_orders?: number[];
    default_state?: OversamplingState;
  };
}
export interface MonitorState {
  mode: MonitorMode;
  loudness_match: boolean;
}
export interface LanguageSettingsState {
  language: LanguageSetting;
  supported_languages: LanguageSetting[];
}
export interface DiagnosticSettingsState {
  crash_reporting_consent: boolean | null;
}
export interface ParamValueView {
  label: string;
  text: string;
  normalized: number | null;
  active: boolean;
}
export interface PresetItem {
  id: string;
  name: string;
  tags: string[];
  values: ParamValueView[];
  origin: 'factory' | 'user';
}
export interface PresetCatalog {
  presets: PresetItem[];
  /** A window's first position and the whole catalog's length (a reply to a windowed command). */
  offset?: number;
  total?: number;
  /** Where the user preset file was set aside (it could not be read), told once by a listing. */
  set_aside?: string;
  /** The user preset list's revision in the plug-in; it moves whenever the list changes. */
  revision?: number;
  /** Set by the page when the user presets could not be listed: why. */
  unavailable?: string;
}
export interface ActivePresetState {
  preset_id: string;
  name: string;
  dirty: boolean;
}
export interface UserPresetsState {
  catalog: PresetCatalog;
  active: ActivePresetState;
}

export interface DeviceState {
  paramIds: Record<ParamKey, number>;
  keyByParamId: Map<number, ParamKey>;
  values: ParamValues;
  phaseMode: PhaseModeState;
  clipBoundsLink: ClipBoundsLinkState;
  oversampling: OversamplingEditState;
  monitor: MonitorState;
  language: LanguageSettingsState;
  frameRate: FrameRate;
  hoverHelp: HoverHelp;
  meterScale: MeterScale;
  loudnessReference: number | null;
  diagnostics: DiagnosticSettingsState;
  presetCatalog: PresetCatalog;
  activePreset: ActivePresetState;
}
