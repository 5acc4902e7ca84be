// The settings page: sections register themselves; openSettings(anchor) shows the page and
// scrolls to "settings-{id}".
import { useEffect, useSyncExternalStore } from "react";
import { createStore } from "./store.js";
import { useT } from "../i18n/I18nProvider.jsx";

const sections = createStore([]);
// Where the main window is: its tab, whether the settings page is open, and where to scroll.
export const navigation = createStore({ tab: "home", page: null, anchor: null, serial: 0 });

export function registerSection({ id, order = 0, Component }) {
  sections.set((list) => [...list.filter((s) => s.id !== id), { id, order, Component }]
    .sort((a, b) => a.order - b.order));
}

export function openSettings(anchor = null) {
  navigation.set((n) => ({ ...n, tab: "home", page: "settings", anchor, serial: n.serial + 1 }));
}

export const closeSettings = () => navigation.set((n) => ({ ...n, page: null, anchor: null }));

export function SettingsPage() {
  const t = useT();
  const list = useSyncExternalStore(sections.subscribe, sections.get);
  const { anchor, serial } = useSyncExternalStore(navigation.subscribe, navigation.get);
  useEffect(() => {
    if (anchor) document.getElementById(anchor)?.scrollIntoView({ block: "start" });
  }, [anchor, serial, list]);
  return (
    <div className="settings-page" data-testid="settings-page">
      <h1>{t("settings.title")}</h1>
      {list.map(({ id, Component }) => (
        <section key={id} id={`settings-${id}`} data-testid={`settings-${id}`} className="settings-section">
          <Component />
        </section>
      ))}
    </div>
  );
}
