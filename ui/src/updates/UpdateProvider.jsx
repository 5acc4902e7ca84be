// The update provider, mounted once in the main window: asks whether in-app updates are on, then
// checks at start, every 30 minutes and on becoming visible when the last check is 10 minutes old.
import { useEffect, useRef } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { probe } from "../shell/probes.js";
import { notify } from "../services/system.js";
import { CHECK_EVERY_MS, dueOnVisible } from "./schedule.js";
import { updater, wireUpdater } from "./state.js";

export function UpdateProvider() {
  const adapters = useAdapters();
  const { settings } = useSettings();
  const t = useT();
  const latest = useRef({ settings, t });
  latest.current = { settings, t };

  useEffect(() => {
    wireUpdater(adapters, (offer) =>
      notify(latest.current.t("notif.update.mandatory", { version: offer.version })));
    const check = () => updater.check({ channel: latest.current.settings["update-channel"],
      autoUpdate: latest.current.settings["auto-update"] });
    let live = true;
    probe("updater_config").then((answer) => {
      if (!live || answer !== true) return;
      updater.enable();
      check();
    });
    const timer = setInterval(check, CHECK_EVERY_MS);
    const visible = () => {
      if (document.visibilityState === "visible" && dueOnVisible(updater.state.get().lastCheckAt, Date.now())) check();
    };
    document.addEventListener("visibilitychange", visible);
    return () => {
      live = false;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", visible);
    };
  }, [adapters]);
  return null;
}
