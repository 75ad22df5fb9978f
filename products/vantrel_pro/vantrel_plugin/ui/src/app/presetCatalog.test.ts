import { describe, expect, it } from 'vitest';
import type { PresetCatalog, PresetItem } from './deviceTypes';
import { listPresetCatalog, spliceCatalog } from './presetCatalog';

const item = (id: string): PresetItem => ({ id, name: id, tags: [], values: [], origin: 'user' });
const items = (n: number) => Array.from({ length: n }, (_, i) => item(`user:${i}`));

// A plug-in holding `presets` at `revision`: answers list_presets windows and counts them.
function plugin(presets: PresetItem[], revision: number) {
  const asked: Record<string, unknown>[] = [];
  const execute = <T>(command: Record<string, unknown>): Promise<T> => {
    asked.push(command);
    const offset = Number(command.offset ?? 0);
    const limit = Number(command.limit ?? presets.length);
    return Promise.resolve({
      presets: presets.slice(offset, offset + limit),
      offset,
      total: presets.length,
      revision,
    } as T);
  };
  return { asked, execute };
}

describe('listing the catalog', () => {
  it.each([
    ['the same revision', { presets: items(3), revision: 7 }, 1, 3],
    ['another revision', { presets: items(3), revision: 6 }, 2, 3],
    ['no revision', { presets: items(3) }, 1, 3],
    ['a first window only', { presets: items(1), total: 3, revision: 7 }, 1, 3],
    ['another length', { presets: items(2), revision: 7 }, 2, 3],
  ] as [string, PresetCatalog, number, number][])('from a known catalog of %s', async (_, known, asks, length) => {
    const device = plugin(items(3), 7);
    const listed = await listPresetCatalog(device.execute, known);
    expect(device.asked).toHaveLength(asks);
    expect(listed.presets.map((p) => p.id)).toEqual(items(length).map((p) => p.id));
    expect(listed.revision).toBe(7);
  });
});

describe('splicing a change', () => {
  it.each([
    ['the next revision', 8, 8],
    ['the same revision', 7, 7],
    ['a revision two on', 9, undefined],
  ] as [string, number, number | undefined][])('takes the revision of a reply at %s', (_, revision, kept) => {
    const known: PresetCatalog = { presets: items(3), revision: 7 };
    const spliced = spliceCatalog(known, { presets: [item('user:new')], offset: 3, total: 4, revision }, 1);
    expect(spliced?.presets).toHaveLength(4);
    expect(spliced?.revision).toBe(kept);
  });
});
