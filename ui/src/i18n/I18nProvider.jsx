// The active language for a page root: screens re-render when it changes.
import { createContext, useContext, useSyncExternalStore } from "react";
import { current, subscribe } from "./i18n.js";

const I18nContext = createContext(null);

export function I18nProvider({ children }) {
  const state = useSyncExternalStore(subscribe, current);
  return <I18nContext.Provider value={state}>{children}</I18nContext.Provider>;
}

function useI18n() {
  const state = useContext(I18nContext);
  if (!state) throw new Error("useT: I18nProvider is missing");
  return state;
}

export const useT = () => useI18n().t;

export function useLocale() {
  const { lang, formatLocale } = useI18n();
  return { lang, formatLocale };
}
