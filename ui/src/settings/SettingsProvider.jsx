// The UI's settings for a page root: read once, written back on change, with the theme, the
// language and the background settings following them.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState,
  useSyncExternalStore } from "react";
import { read, write } from "../shell/storage.js";
import { inShell } from "../shell/native.js";
import { applyBackground, setWindowTheme } from "../shell/helpers.js";
import { activateChoice } from "../i18n/i18n.js";
import { readAll, resolveTheme, valid } from "./schema.js";
import { createBackgroundSync } from "./background.js";
import { createSharedSync } from "./shared.js";

const SettingsContext = createContext(null);
const DARK = "(prefers-color-scheme: dark)";

function useSystemDark() {
  return useSyncExternalStore(
    (fn) => {
      const q = window.matchMedia?.(DARK);
      q?.addEventListener("change", fn);
      return () => q?.removeEventListener("change", fn);
    },
    () => Boolean(window.matchMedia?.(DARK).matches),
  );
}

export function SettingsProvider({ children }) {
  const [settings, setSettings] = useState(() => readAll(read));
  const latest = useRef(settings);
  latest.current = settings;
  const systemDark = useSystemDark();
  const resolvedTheme = resolveTheme(settings.theme, systemDark);
  const shared = useRef(null);
  const background = useMemo(() => createBackgroundSync(inShell() ? applyBackground : () => {}), []);

  const applyLocal = useCallback((changes) => {
    setSettings((prev) => ({ ...prev, ...changes }));
    for (const [key, value] of Object.entries(changes)) write(key, value);
  }, []);

  const set = useCallback((key, value) => {
    if (!valid(key, value)) return;
    const previous = latest.current[key];
    if (previous === value) return;
    applyLocal({ [key]: value });
    shared.current?.localChanged(key, previous, value);
  }, [applyLocal]);

  useEffect(() => {
    document.documentElement.dataset.theme = resolvedTheme;
  }, [resolvedTheme]);

  useEffect(() => {
    if (inShell()) setWindowTheme(settings.theme);
  }, [settings.theme]);

  useEffect(() => {
    activateChoice(settings.locale);
    if (settings.locale !== "system") return undefined;
    const again = () => activateChoice("system");
    window.addEventListener("languagechange", again);
    return () => window.removeEventListener("languagechange", again);
  }, [settings.locale]);

  useEffect(() => {
    background.update(settings.autostart, settings["close-to-tray"]);
  }, [background, settings.autostart, settings["close-to-tray"]]);

  const value = useMemo(() => ({
    settings,
    set,
    resolvedTheme,
    // The account read calls it: background settings go out only for a signed-in user.
    setSignedIn: (on) => background.setSignedIn(on),
    // The address book hands its shared settings here while it is unlocked.
    shareWith(bookSettings) {
      shared.current = bookSettings
        ? createSharedSync({ bookSettings, getLocal: () => latest.current, applyLocal })
        : null;
      return shared.current;
    },
  }), [settings, set, resolvedTheme, background, applyLocal]);

  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings() {
  const value = useContext(SettingsContext);
  if (!value) throw new Error("useSettings: SettingsProvider is missing");
  return value;
}
