import { afterEach, describe, expect, it, vi } from 'vitest';
import { WheelGesture } from './wheelGesture';

afterEach(() => vi.useRealTimers());

describe('WheelGesture', () => {
  it('ten ticks 50 ms apart give one begin, ten applies and one end 500 ms after the last', () => {
    vi.useFakeTimers();
    const events: string[] = [];
    const g = new WheelGesture();
    for (let i = 0; i < 10; i++) {
      g.run(
        () => events.push('begin'),
        () => events.push('end'),
        () => events.push('apply'),
      );
      vi.advanceTimersByTime(50);
    }
    expect(events.filter((e) => e === 'begin')).toHaveLength(1);
    expect(events.filter((e) => e === 'apply')).toHaveLength(10);
    expect(events).not.toContain('end');
    vi.advanceTimersByTime(449);
    expect(events).not.toContain('end');
    vi.advanceTimersByTime(1);
    expect(events.at(-1)).toBe('end');
  });

  it('ends at once on a press, on a key other than a modifier, and when another control wheels', () => {
    const ends: string[] = [];
    const a = new WheelGesture();
    const b = new WheelGesture();
    a.run(
      () => {},
      () => ends.push('a'),
      () => {},
    );
    window.dispatchEvent(new PointerEvent('pointerdown'));
    expect(ends).toEqual(['a']);
    a.run(
      () => {},
      () => ends.push('a'),
      () => {},
    );
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift' }));
    expect(ends).toEqual(['a']);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' }));
    expect(ends).toEqual(['a', 'a']);
    a.run(
      () => {},
      () => ends.push('a'),
      () => {},
    );
    b.run(
      () => {},
      () => ends.push('b'),
      () => {},
    );
    expect(ends).toEqual(['a', 'a', 'a']);
    b.finish();
  });
});
