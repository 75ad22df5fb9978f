// Preset operations and the active preset's refresh: re-read 150 ms after the
// values presets recall change, and after start-up.
import type { ActivePresetState, PresetCatalog, UserPresetsState } from './deviceTypes';
import type { ErrorKind } from './errors';
import { PARAMETER_KEYS_RECALLED_BY_PRESETS, type ParamValues } from './params';
import { runSetter, type StoreCore } from './storeCore';
import { COMMAND } from './vocabulary';

const ACTIVE_PRESET_REFRESH_MS = 150;

export class PresetOperations {
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private valuesKey = '';

  constructor(private readonly core: StoreCore) {}

  private static keyOf(values: ParamValues): string {
    return PARAMETER_KEYS_RECALLED_BY_PRESETS.map((k) => values[k]).join(',');
  }

  /** Starts watching from the values the page started with, and re-reads the active preset once. */
  started(values: ParamValues): void {
    this.valuesKey = PresetOperations.keyOf(values);
    this.scheduleRefresh();
  }

  /** After a change of the values: re-reads the active preset when a recalled value changed. */
  valuesChanged(values: ParamValues): void {
    const key = PresetOperations.keyOf(values);
    if (key === this.valuesKey) return;
    this.valuesKey = key;
    this.scheduleRefresh();
  }

  /** Drops a pending re-read. */
  stop(): void {
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  private scheduleRefresh(): void {
    this.stop();
    this.refreshTimer = setTimeout(() => {
      this.refreshTimer = null;
      void this.readActivePreset();
    }, ACTIVE_PRESET_REFRESH_MS);
  }

  private readActivePreset = () =>
    runSetter<ActivePresetState>(this.core, 'refresh', { type: COMMAND.get_active_preset }, (activePreset) => ({
      activePreset,
    }));

  private recall = (command: Record<string, unknown>) =>
    runSetter<{ active: ActivePresetState }>(this.core, 'load', command, (r) => ({ activePreset: r.active }));
  apply = (preset_id: string) => this.recall({ type: COMMAND.apply_preset, preset_id });
  step = (step: 'previous' | 'next') => this.recall({ type: COMMAND.step_active_preset, step });
  refreshCatalog = async (): Promise<boolean> => {
    const listed = await runSetter<PresetCatalog>(this.core, 'refresh', { type: COMMAND.list_presets }, (c) => ({
      presetCatalog: c,
    }));
    return listed && this.readActivePreset();
  };

  private userPresets = (kind: ErrorKind, command: Record<string, unknown>) =>
    runSetter<UserPresetsState>(this.core, kind, command, (r) => ({
      presetCatalog: r.catalog,
      activePreset: r.active,
    }));
  save = (name: string) => this.userPresets('save', { type: COMMAND.save_user_preset, name });
  overwrite = (preset_id: string) => this.userPresets('save', { type: COMMAND.overwrite_user_preset, preset_id });
  rename = (preset_id: string, name: string) =>
    this.userPresets('rename', { type: COMMAND.rename_user_preset, preset_id, name });
  remove = (preset_id: string) => this.userPresets('delete', { type: COMMAND.delete_user_preset, preset_id });
}
