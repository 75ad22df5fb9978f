import { describe, expect, it } from 'vitest';
import { limitCodePoints } from '../presets/PresetBrowser';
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
