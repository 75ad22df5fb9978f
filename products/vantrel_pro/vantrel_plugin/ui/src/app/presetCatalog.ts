// The preset catalog crosses from the plug-in in parts: a library the plug-in
// reads can list at more than the bridge carries in one message, so the list
// comes in windows of CATALOG_WINDOW presets, and after a change only the
// window the change touched comes back and is spliced in.
import type { PresetCatalog } from './deviceTypes';
import { COMMAND } from './vocabulary';

/** Presets per reply: about 1 MB at the longest names. */
export const CATALOG_WINDOW = 2000;
/** Presets in the window the page starts on: the factory presets and a first screen of the user's. */
const FIRST_WINDOW = 100;
/** How often a listing starts again when the library changes while it is read. */
const LISTING_ATTEMPTS = 3;

type Execute = <T>(command: Record<string, unknown>) => Promise<T>;

/**
 * The catalog's first presets, the factory presets among them: enough for the
 * page to start. When `total` says more follow, listPresetCatalog reads the rest.
 */
export const firstPresetWindow = (execute: Execute): Promise<PresetCatalog> =>
  execute<PresetCatalog>({ type: COMMAND.list_presets, offset: 0, limit: FIRST_WINDOW });

/** Whether the catalog is a first window of a longer one. */
export const isPartial = (catalog: PresetCatalog): boolean =>
  catalog.total !== undefined && catalog.presets.length < catalog.total;

const withNotes = (presets: PresetCatalog['presets'], from: PresetCatalog): PresetCatalog => ({
  presets,
  ...(from.set_aside === undefined ? {} : { set_aside: from.set_aside }),
  ...(from.revision === undefined ? {} : { revision: from.revision }),
});

/**
 * The whole catalog, read a window at a time; a library that changed
 * meanwhile is read again. A `known` whole catalog of the plug-in's present
 * revision is the answer as it is: only the revision is asked for.
 */
export async function listPresetCatalog(execute: Execute, known?: PresetCatalog): Promise<PresetCatalog> {
  if (known?.revision !== undefined && !isPartial(known) && !known.unavailable) {
    const now = await execute<PresetCatalog>({ type: COMMAND.list_presets, offset: 0, limit: 0 });
    if (now.revision === known.revision && now.total === known.presets.length)
      return now.set_aside === undefined ? known : { ...known, set_aside: now.set_aside };
  }
  for (let attempt = 0; attempt < LISTING_ATTEMPTS; attempt++) {
    const first = await execute<PresetCatalog>({ type: COMMAND.list_presets, offset: 0, limit: CATALOG_WINDOW });
    const total = first.total ?? first.presets.length;
    const presets = first.presets.slice();
    let changed = false;
    while (presets.length < total && !changed) {
      const part = await execute<PresetCatalog>({
        type: COMMAND.list_presets,
        offset: presets.length,
        limit: CATALOG_WINDOW,
      });
      changed = part.total !== total || part.revision !== first.revision || part.presets.length === 0;
      for (const p of part.presets) presets.push(p);
    }
    if (!changed && presets.length === total) return withNotes(presets, first);
  }
  throw new Error('The preset library changed while it was listed; try again');
}

/** The window arguments of a change that lands at `offset` and leaves `count` presets there to be read. */
export const changeWindow = (offset: number, count: number) => ({ offset, limit: count });

/**
 * `catalog` with the change a windowed reply shows spliced in: the reply's
 * presets replace those at its offset, and as many more are removed or added
 * as the total moved. `moved` is how far the change itself moves the total
 * (a save 1, a delete -1). Null when the reply does not fit the catalog
 * (another instance changed the library too): the caller lists it again.
 */
export function spliceCatalog(catalog: PresetCatalog, reply: PresetCatalog, moved: number): PresetCatalog | null {
  if (reply.total === undefined || reply.offset === undefined) return { presets: reply.presets };
  if (reply.total !== catalog.presets.length + moved) return null;
  const removed = catalog.presets.length - reply.total + reply.presets.length;
  if (removed < 0 || reply.offset + removed > catalog.presets.length) return null;
  const presets = catalog.presets.slice();
  presets.splice(reply.offset, removed, ...reply.presets);
  if (presets.length !== reply.total) return null;
  // The reply's revision is the spliced catalog's only when this change was
  // the one change, if any, since the catalog's own revision.
  const follows =
    reply.revision !== undefined &&
    catalog.revision !== undefined &&
    (reply.revision === catalog.revision || reply.revision === catalog.revision + 1);
  return withNotes(presets, { presets, set_aside: catalog.set_aside, revision: follows ? reply.revision : undefined });
}
