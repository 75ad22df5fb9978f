import { describe, expect, it } from 'vitest';
import { chooseLocale, DISPLAY_LOCALES } from './choose';
import { TEXTS } from './index';
import { PRESET_DESCRIPTIONS } from '../presetDescriptions';

function shape(value: unknown): unknown {
  if (typeof value === 'function') return `fn${value.length}`;
  if (Array.isArray(value)) return `list${value.length}`;
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shape(v)]));
  return typeof value;
}
const lineCount = (s: string) => s.split('\n').length;

describe('display locale', () => {
  it.each([
    [['en-GB', 'ja'], 'en'],
    [['pt-BR', 'de-AT'], 'de'],
    [['zh-SG'], 'zh-Hans'],
    [['zh-TW'], 'en'],
    [['zh-TW', 'fr-CA'], 'fr'],
    [['zh-Hant'], 'en'],
    [[' ES-mx '], 'es'],
    [[], 'en'],
  ])('browser languages %j give %s', (languages, locale) => expect(chooseLocale('system', languages)).toBe(locale));
});

describe('text tables', () => {
  it('every locale has every key, with the line structure of English', () => {
    const en = TEXTS.en;
    for (const locale of DISPLAY_LOCALES) {
      const t = TEXTS[locale];
      expect(shape(t)).toEqual(shape(en));
      for (const group of Object.keys(en) as Array<keyof typeof en>) {
        for (const [key, text] of Object.entries(en[group])) {
          const other = (t[group] as Record<string, unknown>)[key];
          if (typeof text === 'string')
            expect(lineCount(other as string), `${locale} ${group}.${key}`).toBe(lineCount(text));
        }
      }
      expect(t.common.about).toContain('{product}');
      expect(t.common.help).toContain('{label}');
      expect(t.hints.option).toContain('{label}');
      expect(t.singles.deleteConfirmation('Drums')).toContain('Drums');
    }
  });

  it('keeps the blank line of the ADAA help', () => {
    for (const locale of DISPLAY_LOCALES) expect(TEXTS[locale].singles.adaaHelp).toMatch(/\n\n/);
  });

  it('describes every factory preset in every locale', () => {
    for (const [id, d] of Object.entries(PRESET_DESCRIPTIONS)) {
      for (const locale of DISPLAY_LOCALES)
        expect(d.paragraphs[locale].length, `${id} ${locale}`).toBe(d.paragraphs.en.length);
    }
    expect(TEXTS.en.singles.recommendation(-0.1, -1, -2)).toEqual(['Input peak -0.1 dBFS', 'Target GR -1 to -2 dB']);
  });
});
