// The active language: one store for the page, read by every root through I18nProvider.
import catalogs from "virtual:halvane-catalogs";
import { createTranslator } from "./runtime.js";
import { documentLanguage, formatLocaleFor, preferredLanguages, resolveLanguage } from "./locale.js";

const listeners = new Set();
let state = make("en", "en-US");

function make(lang, formatLocale) {
  return { lang, formatLocale, t: createTranslator(catalogs[lang], lang, formatLocale) };
}

export const current = () => state;

export function subscribe(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Switches the catalog and the document's language; the formats follow the preferred languages.
export function activate(lang, languages = preferredLanguages()) {
  const formatLocale = formatLocaleFor(lang, languages);
  if (lang !== state.lang || formatLocale !== state.formatLocale) {
    state = make(lang, formatLocale);
    for (const fn of [...listeners]) fn();
  }
  if (typeof document !== "undefined") document.documentElement.lang = documentLanguage(lang);
  return state;
}

// The language for a stored choice, activated.
export const activateChoice = (choice, languages = preferredLanguages()) =>
  activate(resolveLanguage(choice, languages), languages);
