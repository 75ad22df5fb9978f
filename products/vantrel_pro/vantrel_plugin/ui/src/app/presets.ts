// Preset operations and the active preset's refresh: re-read 150 ms after the
// values presets recall change, and after start-up.
import type { ActivePresetState, PresetCatalog, UserPresetsState } from './deviceTypes';
import { errorText } from './paramEditQueue';
import type { ErrorKind } from './errors';
import { PARAMETER_KEYS_RECALLED_BY_PRESETS, type ParamValues } from './params';
import { runSetter, type StoreCore } from './storeCore';
import { COMMAND } from './vocabulary';

const ACTIVE_PRESET_REFRESH_MS = 150;

/** A save whose reply was lost: its name and the user presets of that name before it. */
interface UnconfirmedSave {
  name: string;
  before: Set<string>;
}

const userPresetIds = (catalog: PresetCatalog | undefined, name: string): string[] =>
  (catalog?.presets ?? []).filter((p) => p.origin === 'user' && p.name === name).map((p) => p.id);

export class PresetOperations {
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private valuesKey = '';
  private unconfirmed: UnconfirmedSave[] = [];

  constructor(private readonly core: StoreCore & { readonly isLost?: boolean }) {}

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
    runSetter<ActivePresetState>(
      this.core,
      'refresh',
      { type: COMMAND.get_active_preset },
      (activePreset) => ({ activePreset }),
      true,
    );

  private recall = (command: Record<string, unknown>) =>
    runSetter<{ active: ActivePresetState }>(this.core, 'load', command, (r) => ({ activePreset: r.active }));
  apply = (preset_id: string) => this.recall({ type: COMMAND.apply_preset, preset_id });
  step = (step: 'previous' | 'next') => this.recall({ type: COMMAND.step_active_preset, step });
  refreshCatalog = async (): Promise<boolean> => {
    const listed = await runSetter<PresetCatalog>(
      this.core,
      'refresh',
      { type: COMMAND.list_presets },
      (c) => ({ presetCatalog: c }),
      true,
    );
    return listed && this.readActivePreset();
  };

  private userPresets = (kind: ErrorKind, command: Record<string, unknown>) =>
    runSetter<UserPresetsState>(this.core, kind, command, (r) => ({
      presetCatalog: r.catalog,
      activePreset: r.active,
    }));
  /**
   * Saves the current values as a new user preset. After a save of the same
   * name whose reply was lost, the list is read first: a preset that save
   * made is overwritten rather than made a second time.
   */
  save = async (name: string): Promise<boolean> => {
    const lost = this.unconfirmed.find((u) => u.name === name);
    if (lost) {
      try {
        const catalog = await this.core.executeInOrder<PresetCatalog>({ type: COMMAND.list_presets });
        this.core.update({ presetCatalog: catalog });
        const made = userPresetIds(catalog, name).find((id) => !lost.before.has(id));
        this.unconfirmed = this.unconfirmed.filter((u) => u !== lost);
        if (made) return this.overwrite(made);
      } catch (e) {
        this.core.raise('save', errorText(e));
        return false;
      }
    }
    const before = new Set(userPresetIds(this.core.device?.presetCatalog, name));
    try {
      const reply = await this.core.executeInOrder<UserPresetsState>({ type: COMMAND.save_user_preset, name });
      this.core.update({ presetCatalog: reply.catalog, activePreset: reply.active });
      return true;
    } catch (e) {
      if (this.core.isLost) this.unconfirmed.push({ name, before });
      this.core.raise('save', errorText(e));
      return false;
    }
  };

  overwrite = (preset_id: string) => this.userPresets('save', { type: COMMAND.overwrite_user_preset, preset_id });
  rename = (preset_id: string, name: string) =>
    this.userPresets('rename', { type: COMMAND.rename_user_preset, preset_id, name });
  remove = (preset_id: string) => this.userPresets('delete', { type: COMMAND.delete_user_preset, preset_id });
}
