// Which language the UI speaks and which regional formats it uses.
export const LANGUAGES = ["ru", "en", "zh"];
export const CHOICES = ["system", ...LANGUAGES];
const DEFAULT_FORMAT = { ru: "ru-RU", en: "en-US", zh: "zh-CN" };

// The shell hands the page its full ordered list; the engine itself shows only the first.
export function preferredLanguages(w = globalThis) {
  const given = w.__HALVANE_LANGUAGES__;
  if (Array.isArray(given)) return [...given];
  const nav = w.navigator;
  if (!nav) return [];
  if (Array.isArray(nav.languages) && nav.languages.length) return [...nav.languages];
  return nav.language ? [nav.language] : [];
}

export const readChoice = (value) => (CHOICES.includes(value) ? value : "system");
const primary = (tag) => String(tag).split("-")[0].toLowerCase();

export function resolveLanguage(choice, languages) {
  if (LANGUAGES.includes(choice)) return choice;
  for (const tag of languages) if (LANGUAGES.includes(primary(tag))) return primary(tag);
  return "en";
}

export function formatLocaleFor(lang, languages) {
  for (const tag of languages) {
    if (primary(tag) !== lang) continue;
    try {
      return Intl.getCanonicalLocales(tag)[0];
    } catch {
      // Not a language tag the formatters accept ("C", a codeset left in): try the next.
    }
  }
  return DEFAULT_FORMAT[lang];
}

export const documentLanguage = (lang) => (lang === "zh" ? "zh-CN" : lang);
