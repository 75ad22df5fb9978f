import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { PARAMETER_HEADER, parameterTableFrom } from '../../scripts/gen-parameters.mjs';
import { DISPLAY_LOCALES } from '../content/locale/choose';
import {
  decimalSeparatorOf,
  formatBound,
  formatCurve,
  formatFixed,
  formatGain,
  formatPercent,
  formatSignedDb,
  parseTypedNumber,
  curveNormalized,
  paramValueText,
  type ParamKey,
} from './params';

describe("the plug-in's rounding", () => {
  // What C's "%.*f" prints (the exact double rounded, an exact half to even).
  it.each([
    [0.25, 1, '0.2'],
    [0.35, 1, '0.3'],
    [0.45, 1, '0.5'],
    [1.25, 1, '1.2'],
    [1.35, 1, '1.4'],
    [0.05, 1, '0.1'],
    [-0.25, 1, '-0.2'],
    [-0.04, 1, '-0.0'],
    [2.5, 0, '2'],
    [3.5, 0, '4'],
    [50.5, 0, '50'],
    [-37.5, 0, '-38'],
    [12, 1, '12.0'],
  ])('%f with %i decimals prints %s', (x, decimals, text) => expect(formatFixed(x, decimals)).toBe(text));

  it.each([
    ['-3,5', ',', -3.5],
    ['-3,5', '.', -3],
    ['87.5', ',', 87.5],
    ['\u221214,5', ',', -14.5],
    ['abc', ',', null],
  ] as const)('%s with the separator %s reads %s', (text, sep, n) => expect(parseTypedNumber(text, sep)).toBe(n));
});

describe('value mappings', () => {
  it.each([
    [2 / 3, '0.0dB'],
    [(1.5 + 24) / 36, '+1.5dB'],
    [21 / 36, '-3.0dB'],
    [0, '-24.0dB'],
    [1, '+12.0dB'],
  ])('gain %f shows %s', (v, text) => expect(formatGain(v)).toBe(text));

  it.each([
    [1, '0.0dB'],
    [0.875, '-3.0dB'],
    [0, '-24.0dB'],
  ])('bound %f shows %s', (v, text) => expect(formatBound(v)).toBe(text));

  it.each([
    [0.25, '-50'],
    [0.5, '0'],
    [1, '+100'],
    [0.50751, '+2'],
    [0.4925, '-2'],
  ])('curve %f shows %s', (v, text) => expect(formatCurve(v)).toBe(text));

  it('maps typed curve and percent values with clamping', () => {
    expect(curveNormalized(120)).toBe(1);
    expect(curveNormalized(-50)).toBe(0.25);
    expect(formatPercent(0.555)).toBe('56%');
  });

  it.each([
    ['−6', -6],
    ['-3.0dB', -3],
    ['５', 5],
    ['+1.5 dB', 1.5],
    ['abc', null],
    ['', null],
  ])('typed %j reads %j', (text, n) => expect(parseTypedNumber(text)).toBe(n));

  it.each<[ParamKey, number, string]>([
    ['inputGain', 2 / 3, '0.0 dB'],
    ['outputGain', 0, '-24.0 dB'],
    // The plug-in's "%.1f" keeps the sign of a negative value that rounds to zero.
    ['inputGain', (0.04 + 24) / 36 - 0.002, '-0.0 dB'],
    ['ceiling', 0.875, '-3.0 dB'],
    ['dryWet', 0.5, '50 %'],
    ['inflate', 0, '0 %'],
    ['curve', 0.69, '+38'],
    ['curve', 0.5, '0'],
    ['curve', 0.25, '-50'],
    ['bypass', 1, 'On'],
  ])("%s at %f is told as %j, the plug-in's own text", (key, v, text) => expect(paramValueText(key, v)).toBe(text));

  it('signs match gains with U+2212', () => {
    expect(formatSignedDb(1.54)).toBe('+1.5');
    expect(formatSignedDb(-3)).toBe('\u22123.0');
    expect(formatSignedDb(-0.04)).toBe('0.0');
  });
});

describe('decimal separators', () => {
  it("are each display locale's, as its number format writes 1.5", () => {
    for (const locale of DISPLAY_LOCALES) {
      const written = new Intl.NumberFormat(locale).formatToParts(1.5).find((p) => p.type === 'decimal')?.value;
      expect(decimalSeparatorOf(locale), locale).toBe(written);
    }
  });
});

describe('parameter facts from the C++ table', () => {
  const header = readFileSync(PARAMETER_HEADER, 'utf8');

  it('reads every row with its key, display name, range, unit and default', () => {
    const rows = parameterTableFrom(header);
    expect(rows.map((r) => [r.key, r.name])).toEqual([
      ['inputGain', 'Input Gain'],
      ['outputGain', 'Output Gain'],
      ['bypass', 'Bypass'],
      ['dryWet', 'Dry/Wet'],
      ['cleanBelow', 'Clean Below'],
      ['ceiling', 'Ceiling'],
      ['inflate', 'Inflate'],
      ['inflateEnable', 'Inflate Enable'],
      ['softClipEnable', 'Soft Clip Enable'],
      ['curve', 'Curve'],
    ]);
    expect(rows[4]).toEqual({
      key: 'cleanBelow',
      name: 'Clean Below',
      kind: 'Decibel',
      unit: 'dB',
      min: -24,
      max: 0,
      defaultValue: -3,
      recalledByPresets: true,
    });
    expect(rows.filter((r) => !r.recalledByPresets).map((r) => r.key)).toEqual(['inputGain', 'outputGain', 'bypass']);
  });

  it('refuses a table it cannot read whole', () => {
    expect(() =>
      parameterTableFrom(
        header.replace('ParamKind::Toggle, 0.0, 1.0, 0.0, true', 'ParamKind::Toggle, 0.0, 1.0, 0.0 + 0, true'),
      ),
    ).toThrow(/read 9 of 10 rows/);
  });

  it('a range changed in the table reaches the conversions without an edit', async () => {
    const changed = header.replace(
      '"Input Gain", ParamKind::Decibel, -24.0, 12.0, 0.0',
      '"Input Gain", ParamKind::Decibel, -30.0, 6.0, 0.0',
    );
    expect(changed).not.toBe(header);
    vi.resetModules();
    vi.doMock('../generated/parameters', () => ({ PARAMETER_TABLE: parameterTableFrom(changed) }));
    try {
      const page = await import('./params');
      expect(page.formatGain(0)).toBe('-30.0dB');
      expect(page.formatGain(1)).toBe('+6.0dB');
      expect(page.gainNormalized(0)).toBe(30 / 36);
      expect(page.paramDefault('inputGain')).toBe(30 / 36);
      expect(page.formatGain(0.5, 'outputGain')).toBe('-6.0dB');
    } finally {
      vi.doUnmock('../generated/parameters');
      vi.resetModules();
    }
  });
});
