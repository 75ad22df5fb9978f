// Text tables of the six display locales. A screen reads table[locale][key].
import { de } from './de';
import { en, type LocaleTexts } from './en';
import { es } from './es';
import { fr } from './fr';
import { ja } from './ja';
import { zhHans } from './zhHans';
import type { Locale } from './choose';

export { applyDocumentLocale, chooseLocale, DISPLAY_LOCALES, type Locale } from './choose';
export type { LocaleTexts };

export const TEXTS: Record<Locale, LocaleTexts> = { en, ja, de, fr, es, 'zh-Hans': zhHans };

/** Language names, each in its own language. */
export const LANGUAGE_NAMES: Record<Locale, string> = {
  en: 'English',
  ja: '日本語',
  de: 'Deutsch',
  fr: 'Français',
  es: 'Español',
  'zh-Hans': '简体中文',
};

/** Replaces the first occurrence of each placeholder. */
export function fill(text: string, values: { label?: string; product?: string }): string {
  let out = text;
  if (values.label !== undefined) out = out.replace('{label}', values.label);
  if (values.product !== undefined) out = out.replace('{product}', values.product);
  return out;
}

export const PRODUCT_NAME = 'Vantrel Pro';
export const PRODUCT_VERSION = '1.0.2';
