// Display locale: the setting itself, or for "system" the first preferred
// browser language that maps to a locale other than English or is English.
import { LANGUAGE_SETTINGS, type LanguageSetting } from '../../app/vocabulary';

export type Locale = Exclude<LanguageSetting, 'system'>;
/** The languages the page is shown in: every language setting but "system". */
export const DISPLAY_LOCALES = LANGUAGE_SETTINGS.filter((l): l is Locale => l !== 'system');

function mapLanguage(tag: string): Locale {
  const t = tag.trim().toLowerCase();
  if (t.startsWith('ja')) return 'ja';
  if (t.startsWith('de')) return 'de';
  if (t.startsWith('fr')) return 'fr';
  if (t.startsWith('es')) return 'es';
  if (t.startsWith('zh-hans') || t.startsWith('zh-cn') || t.startsWith('zh-sg')) return 'zh-Hans';
  return 'en';
}

export function browserLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  const list = navigator.languages;
  if (list && list.length) return list;
  return navigator.language ? [navigator.language] : [];
}

export function chooseLocale(
  setting: LanguageSetting | undefined,
  languages: readonly string[] = browserLanguages(),
): Locale {
  if (setting && setting !== 'system' && (DISPLAY_LOCALES as readonly string[]).includes(setting))
    return setting as Locale;
  for (const tag of languages) {
    const mapped = mapLanguage(tag);
    if (mapped !== 'en' || tag.trim().toLowerCase().startsWith('en')) return mapped;
  }
  return 'en';
}

export function applyDocumentLocale(locale: Locale): void {
  document.documentElement.lang = locale;
  document.documentElement.dataset.locale = locale;
}
