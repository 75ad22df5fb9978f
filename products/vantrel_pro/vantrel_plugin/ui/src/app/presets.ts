// Preset operations and the active preset's refresh: re-read 150 ms after the
// values presets recall change, and after start-up, in order behind the
// page's own changes of those values.
import type { ActivePresetState, PresetCatalog, UserPresetsState } from './deviceTypes';
import type { ErrorKind } from './errors';
import { errorText } from './paramEditQueue';
import { PARAMETER_KEYS_RECALLED_BY_PRESETS, type ParamValues } from './params';
import { changeWindow, isPartial, listPresetCatalog, spliceCatalog } from './presetCatalog';
import { LOST_REPLY, runSetter, type StoreCore } from './storeCore';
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
  // What to tell once the link is back, for actions whose replies it took: read from the state then.
  private lostOutcomes: (() => void)[] = [];

  constructor(private readonly core: StoreCore) {}

  /**
   * The link is back and the state read anew: each action whose reply was
   * lost is told as it turned out, once, in the words of that action.
   */
  settleLost = async (): Promise<void> => {
    if (this.lostOutcomes.length === 0) return;
    const outcomes = this.lostOutcomes.splice(0);
    const listed = await this.listCatalog();
    const read = await this.readActivePreset();
    // Lost again before the state was read: told from the state read at the next return.
    if (!(listed && read) && this.core.isLost) {
      this.lostOutcomes.unshift(...outcomes);
      return;
    }
    for (const tell of outcomes) tell();
  };

  private static keyOf(values: ParamValues): string {
    return PARAMETER_KEYS_RECALLED_BY_PRESETS.map((k) => values[k]).join(',');
  }

  /** Starts watching from the values the page started with, and re-reads the active preset once. */
  started(values: ParamValues): void {
    this.valuesKey = PresetOperations.keyOf(values);
    this.scheduleRefresh();
    // The page started on the catalog's first window: the rest follows.
    const catalog = this.core.device?.presetCatalog;
    if (catalog && isPartial(catalog)) void this.listCatalog();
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

  // After every change the page made before it: its dirty flag is the one of
  // the values the page shows.
  private readActivePreset = () =>
    runSetter<ActivePresetState>(
      this.core,
      'refresh',
      { type: COMMAND.get_active_preset },
      (activePreset) => ({ activePreset }),
      'readInOrder',
    );

  /**
   * `target`: the preset a load asks for (a step's is not known before it).
   * A recall whose reply was lost took place when the active preset is then
   * unchanged since and another one, or the one asked for: the same preset
   * loaded again is told as loaded too.
   */
  private recall = async (command: Record<string, unknown>, target?: string): Promise<boolean> => {
    const before = this.core.device?.activePreset;
    let name = '';
    const done = await runSetter<{ active: ActivePresetState }>(this.core, 'load', command, (r) => {
      name = r.active.name;
      return { activePreset: r.active };
    });
    if (done) this.core.announce?.('presetLoaded', name);
    if (!done && this.core.isLost)
      this.lostOutcomes.push(() => {
        const now = this.core.device?.activePreset;
        const landed =
          target === undefined
            ? now?.preset_id !== before?.preset_id || before?.dirty === true
            : now?.preset_id === target;
        if (now && !now.dirty && landed) this.core.announce?.('presetLoaded', now.name);
        else this.core.raise('load', LOST_REPLY);
      });
    return done;
  };
  private nameOf = (preset_id: string): string =>
    this.core.device?.presetCatalog.presets.find((p) => p.id === preset_id)?.name ?? '';
  apply = (preset_id: string) => this.recall({ type: COMMAND.apply_preset, preset_id }, preset_id);
  step = (step: 'previous' | 'next') => this.recall({ type: COMMAND.step_active_preset, step });
  refreshCatalog = async (): Promise<boolean> => {
    const listed = await this.listCatalog();
    return listed && this.readActivePreset();
  };
  // One listing at a time: a second asks for the one under way.
  private listing: Promise<boolean> | null = null;
  private listCatalog = (): Promise<boolean> => {
    this.listing ??= this.listWhole().finally(() => (this.listing = null));
    return this.listing;
  };
  // Replies to changes of the user presets taken in so far: a listing read
  // while one came may be older than the catalog that reply made, and is
  // read again.
  private catalogChanges = 0;
  private readCatalog = async (known?: PresetCatalog): Promise<PresetCatalog> => {
    for (;;) {
      const changes = this.catalogChanges;
      const listed = await listPresetCatalog((c) => this.core.execute(c), known);
      if (changes === this.catalogChanges) return listed;
    }
  };
  private listWhole = async (): Promise<boolean> => {
    try {
      const listed = await this.readCatalog(this.core.device?.presetCatalog);
      // A file set aside is told once by the plug-in; the page keeps telling it.
      const setAside = listed.set_aside ?? this.core.device?.presetCatalog.set_aside;
      this.core.update({ presetCatalog: setAside === undefined ? listed : { ...listed, set_aside: setAside } });
      return true;
    } catch (e) {
      // The list known stays; the failure is told. A listing the lost link
      // took with it is no failure: the catalog is read anew when it is back.
      if (!this.core.isLost) this.core.raise('refresh', errorText(e));
      return false;
    }
  };

  // Each change asks back only for the window it touched (see spliceCatalog).
  // `moved`: how far the command itself moves the catalog's total.
  private userPresets = async (kind: ErrorKind, command: Record<string, unknown>, moved: number) => {
    let relist = false;
    const done = await runSetter<UserPresetsState>(this.core, kind, command, (r) => {
      this.catalogChanges++;
      const known = this.core.device?.presetCatalog;
      const presetCatalog = known && !known.unavailable ? spliceCatalog(known, r.catalog, moved) : null;
      relist = presetCatalog === null;
      return presetCatalog ? { presetCatalog, activePreset: r.active } : { activePreset: r.active };
    });
    if (relist) await this.listCatalog();
    return done;
  };
  private at = (preset_id: string, count: number) => {
    const index = this.core.device?.presetCatalog.presets.findIndex((p) => p.id === preset_id) ?? -1;
    return index < 0 ? {} : changeWindow(index, count);
  };
  /**
   * Saves the current values as a new user preset. After a save of the same
   * name whose reply was lost, the list is read first: a preset that save
   * made is overwritten rather than made a second time.
   */
  save = async (name: string): Promise<boolean> => {
    const lost = this.unconfirmed.find((u) => u.name === name);
    if (lost) {
      try {
        const catalog = await this.readCatalog();
        this.core.update({ presetCatalog: catalog });
        this.unconfirmed = this.unconfirmed.filter((u) => u !== lost);
        const made = userPresetIds(catalog, name).find((id) => !lost.before.has(id));
        // Told as the save it is, though it replaces the one made before.
        if (made) return this.overwrite(made, 'presetSaved');
      } catch (e) {
        // The lost link took the read, and the save never went: told once it is back.
        if (this.core.isLost) this.lostOutcomes.push(() => this.core.raise('save', LOST_REPLY));
        else this.core.raise('save', errorText(e));
        return false;
      }
    }
    const before = new Set(userPresetIds(this.core.device?.presetCatalog, name));
    const saved = await this.userPresets(
      'save',
      {
        type: COMMAND.save_user_preset,
        name,
        ...changeWindow(this.core.device?.presetCatalog.presets.length ?? 0, 1),
      },
      1,
    );
    if (saved) this.core.announce?.('presetSaved', name);
    else if (this.core.isLost) {
      this.unconfirmed.push({ name, before });
      this.tellLost('save', 'presetSaved', name, () =>
        userPresetIds(this.core.device?.presetCatalog, name).some((id) => !before.has(id)),
      );
    }
    return saved;
  };
  /** `told`: the outcome in the words of the user's action (an overwrite, or a save that replaced its own lost one). */
  overwrite = async (preset_id: string, told: 'presetUpdated' | 'presetSaved' = 'presetUpdated'): Promise<boolean> => {
    const name = this.nameOf(preset_id);
    const done = await this.userPresets(
      'save',
      { type: COMMAND.overwrite_user_preset, preset_id, ...this.at(preset_id, 1) },
      0,
    );
    if (done) this.core.announce?.(told, name);
    // Overwritten, the preset is the active one, unchanged since.
    else
      this.tellLost('save', told, name, () => {
        const now = this.core.device?.activePreset;
        return now?.preset_id === preset_id && !now.dirty;
      });
    return done;
  };
  rename = async (preset_id: string, name: string): Promise<boolean> => {
    const done = await this.userPresets(
      'rename',
      { type: COMMAND.rename_user_preset, preset_id, name, ...this.at(preset_id, 1) },
      0,
    );
    if (done) this.core.announce?.('presetRenamed', name);
    else
      this.tellLost('rename', 'presetRenamed', name, () =>
        (this.core.device?.presetCatalog.presets ?? []).some((p) => p.id === preset_id && p.name === name),
      );
    return done;
  };
  remove = async (preset_id: string): Promise<boolean> => {
    const name = this.nameOf(preset_id);
    const done = await this.userPresets(
      'delete',
      { type: COMMAND.delete_user_preset, preset_id, ...this.at(preset_id, 0) },
      -1,
    );
    if (done) this.core.announce?.('presetDeleted', name);
    else
      this.tellLost('delete', 'presetDeleted', name, () =>
        (this.core.device?.presetCatalog.presets ?? []).every((p) => p.id !== preset_id),
      );
    return done;
  };
  /**
   * A change of the user presets whose reply the lost link took: told once
   * the link is back and the catalog read anew, as `landed` finds it there.
   */
  private tellLost(
    kind: ErrorKind,
    told: 'presetUpdated' | 'presetSaved' | 'presetRenamed' | 'presetDeleted',
    name: string,
    landed: () => boolean,
  ): void {
    if (!this.core.isLost) return;
    this.lostOutcomes.push(() => {
      if (landed()) this.core.announce?.(told, name);
      else this.core.raise(kind, LOST_REPLY);
    });
  }
}
