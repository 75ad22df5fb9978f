import { describe, expect, it } from 'vitest';
import { formatBound, formatCurve, formatGain, formatPercent, formatSignedDb, parseTypedNumber, curveNormalized } from './params';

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

  it('signs match gains with U+2212', () => {
    expect(formatSignedDb(1.54)).toBe('+1.5');
    expect(formatSignedDb(-3)).toBe('\u22123.0');
    expect(formatSignedDb(-0.04)).toBe('0.0');
  });
});
