import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { formatUuidV4 } from './polyfills';
import { useUi } from './providers';
import { rgbTriplet, themeVariables } from './theme';

describe('page foundations', () => {
  it('formats 16 random bytes as a version 4 UUID', () => {
    const bytes = Uint8Array.from({ length: 16 }, (_, i) => (i * 37 + 255) & 255);
    const uuid = formatUuidV4(bytes);
    expect(uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(formatUuidV4(new Uint8Array(16).fill(255))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
  });

  it('writes each colour with its rgb twin and refuses other forms', () => {
    const vars = themeVariables();
    expect(vars['--signal-hard-indicator']).toBe('#f26859');
    expect(vars['--signal-hard-indicator-rgb']).toBe('242 104 89');
    expect(vars['--theme-text']).toBe('#e2e2e2');
    expect(() => rgbTriplet('red')).toThrow('theme color must be #rrggbb: red');
  });

  it('a component outside the product UI provider fails with its text', () => {
    function Orphan() {
      useUi();
      return null;
    }
    const root = document.createElement('div');
    expect(() => render(<Orphan />, root)).toThrow('ProductUiProvider is missing above this component');
  });
});
