import { describe, expect, it } from 'vitest';
import { limitCodePoints, neighbourAfterDelete } from '../presets/PresetBrowser';
import type { PresetCatalog } from '../app/deviceTypes';
import { gainNormalized, nearestShown, shownStep } from '../app/params';
import { keyTarget } from './input';

describe('navigation keys on a continuous control', () => {
  it.each([
    ['ArrowUp', 0.5, 0.51],
    ['ArrowRight', 0.995, 1],
    ['ArrowDown', 0.5, 0.49],
    ['ArrowLeft', 0.005, 0],
    ['PageUp', 0.5, 0.6],
    ['PageUp', 0.95, 1],
    ['PageDown', 0.05, 0],
    ['Home', 0.5, 0],
    ['End', 0.5, 1],
    ['Enter', 0.5, null],
  ])('%s from %f gives %s', (key, from, to) => {
    const v = keyTarget(key, from, 0.01);
    if (to === null) expect(v).toBeNull();
    else expect(v).toBeCloseTo(to, 12);
  });
});

describe('keys land on the values a gain shows', () => {
  const db = (v: number | null): number => Math.round((-24 + 36 * (v ?? NaN)) * 1000) / 1000;
  it.each([
    // key, from dB, fine, to dB: 1 % of the range is 0.36 dB, a fine step one shown tenth.
    ['ArrowUp', -24, false, -23.6],
    ['ArrowUp', -0.24, false, 0.1],
    ['ArrowDown', 0.12, false, -0.2],
    ['ArrowDown', 12, false, 11.6],
    ['PageUp', -24, false, -20.4],
    ['PageDown', 0.05, false, -3.5],
    ['ArrowUp', 0, true, 0.1],
    ['ArrowDown', 0.12, true, 0],
    ['End', 0.12, true, 12],
  ])('%s from %f dB (fine: %s) lands on %f dB', (key, from, fine, to) => {
    const step = fine ? shownStep('inputGain') : 0.01;
    const v = keyTarget(key, gainNormalized(from), step, (x) => nearestShown('inputGain', x));
    expect(db(v)).toBe(to);
  });

  it('reaches 0 dB exactly from either end', () => {
    for (const [start, key] of [
      [0, 'ArrowUp'],
      [1, 'ArrowDown'],
    ] as const) {
      let v: number = start;
      const seen = new Set<number>();
      for (let i = 0; i < 100; i++) {
        v = keyTarget(key, v, 0.01, (x) => nearestShown('inputGain', x)) ?? v;
        seen.add(v);
      }
      expect(seen.has(2 / 3)).toBe(true);
    }
  });
});

describe('names cut by code points', () => {
  it.each([
    ['🥁'.repeat(40), 64, 40],
    ['🥁'.repeat(70), 64, 64],
    ['a'.repeat(65), 64, 64],
    ['ab🥁', 2, 2],
  ])('%s cut to %i keeps %i code points, no half pair', (text, max, kept) => {
    const cut = limitCodePoints(text, max);
    expect([...cut].length).toBe(kept);
    expect(text.startsWith(cut)).toBe(true);
    expect(/[\uD800-\uDBFF]$/.test(cut)).toBe(false);
  });
});

describe('focus after a deleted user preset', () => {
  const preset = (id: string, origin: 'factory' | 'user') => ({ id, name: id, tags: [], values: [], origin });
  const catalog = {
    presets: [
      preset('f1', 'factory'),
      preset('a', 'user'),
      preset('f2', 'factory'),
      preset('b', 'user'),
      preset('c', 'user'),
    ],
  } as unknown as PresetCatalog;
  it.each([
    ['a', 'b'],
    ['b', 'c'],
    ['c', 'b'],
    ['f1', null],
  ])('deleting %s focuses %s', (id, next) => expect(neighbourAfterDelete(catalog, id)).toBe(next));
  it('the only user preset leaves none', () =>
    expect(neighbourAfterDelete({ presets: [preset('a', 'user')] } as unknown as PresetCatalog, 'a')).toBeNull());
});
