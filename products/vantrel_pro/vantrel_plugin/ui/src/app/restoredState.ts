// Reads the state carried by a project-restored device event. The event comes
// from outside the page, so every member is checked before it replaces a part
// of the device state: the screens rely on these shapes.
import type {
  ActivePresetState,
  ChoiceOption,
  ClipBoundsLinkState,
  DeviceState,
  OversamplingEditState,
  PhaseModeState,
} from './deviceTypes';
import { isMeterScale } from './vocabulary';

type RestoredParts = Pick<DeviceState, 'phaseMode' | 'clipBoundsLink' | 'meterScale' | 'oversampling' | 'activePreset'>;

const isRecord = (x: unknown): x is Record<string, unknown> => typeof x === 'object' && x !== null && !Array.isArray(x);
const isChoice = (x: unknown): x is ChoiceOption =>
  isRecord(x) && typeof x.value === 'string' && typeof x.label === 'string';
const isChoices = (x: unknown): x is ChoiceOption[] => Array.isArray(x) && x.every(isChoice);

const isPhaseMode = (x: unknown): x is PhaseModeState =>
  isRecord(x) && typeof x.value === 'string' && isChoices(x.options);
const isClipBoundsLink = (x: unknown): x is ClipBoundsLinkState => isRecord(x) && typeof x.linked === 'boolean';
const isActivePreset = (x: unknown): x is ActivePresetState =>
  isRecord(x) && typeof x.preset_id === 'string' && typeof x.name === 'string' && typeof x.dirty === 'boolean';

function isOversampling(x: unknown): x is OversamplingEditState {
  if (!isRecord(x) || !isRecord(x.state) || !isRecord(x.metadata)) return false;
  const { state, metadata } = x;
  return (
    typeof state.mode === 'string' &&
    typeof state.effective_factor === 'number' &&
    typeof state.adaa_enabled === 'boolean' &&
    typeof state.strict_ceiling === 'string' &&
    isChoices(metadata.modes) &&
    isChoices(metadata.strict_ceiling_options)
  );
}

/** The parts the event replaces, or null when any of them is missing or malformed. */
export function readRestoredState(state: unknown): RestoredParts | null {
  if (!isRecord(state)) return null;
  const { phase_mode, clip_bounds_link, meter_scale, oversampling, active_preset } = state;
  if (
    !isPhaseMode(phase_mode) ||
    !isClipBoundsLink(clip_bounds_link) ||
    !isMeterScale(meter_scale) ||
    !isOversampling(oversampling) ||
    !isActivePreset(active_preset)
  ) {
    return null;
  }
  return {
    phaseMode: phase_mode,
    clipBoundsLink: clip_bounds_link,
    meterScale: meter_scale,
    oversampling,
    activePreset: active_preset,
  };
}
