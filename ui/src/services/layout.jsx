// The main window's signed-in layout: side bar, top bar, banner area, and the global components
// that other screens register (approval prompts, session banners and the like).
import { useSyncExternalStore } from "react";
import { createStore } from "./store.js";
import { navigation, openSettings, closeSettings, SettingsPage } from "./settingsPage.jsx";
import { useT } from "../i18n/I18nProvider.jsx";

const globals = createStore([]);
const banners = createStore([]);
const topbarItems = createStore([]);
const sidebarFoot = createStore([]);

export function registerGlobal(Component) {
  globals.set((list) => (list.includes(Component) ? list : [...list, Component]));
}

export function registerBanner(Component) {
  banners.set((list) => (list.includes(Component) ? list : [...list, Component]));
}

export function registerTopBarItem(Component) {
  topbarItems.set((list) => (list.includes(Component) ? list : [...list, Component]));
}

// A component shown at the foot of the side bar (this computer's panel).
export function registerSidebarFoot(Component) {
  sidebarFoot.set((list) => (list.includes(Component) ? list : [...list, Component]));
}

export function SignedInLayout({ home }) {
  const t = useT();
  const nav = useSyncExternalStore(navigation.subscribe, navigation.get);
  const shownGlobals = useSyncExternalStore(globals.subscribe, globals.get);
  const shownBanners = useSyncExternalStore(banners.subscribe, banners.get);
  const shownTopbar = useSyncExternalStore(topbarItems.subscribe, topbarItems.get);
  const shownFoot = useSyncExternalStore(sidebarFoot.subscribe, sidebarFoot.get);
  const settingsOpen = nav.page === "settings";
  return (
    <div className="layout" data-testid="layout">
      <nav className="sidebar" data-testid="sidebar">
        <button type="button" aria-current={nav.tab === "home" && !settingsOpen ? "page" : undefined}
          onClick={() => { navigation.set((n) => ({ ...n, tab: "home" })); closeSettings(); }}
          data-testid="nav-home">
          {t("nav.home")}
        </button>
        <button type="button" aria-current={settingsOpen ? "page" : undefined}
          onClick={() => openSettings()} data-testid="nav-settings">
          {t("nav.settings")}
        </button>
        {shownFoot.map((F, i) => <F key={i} />)}
      </nav>
      <div className="main-column">
        <header className="topbar" data-testid="topbar">
          {shownTopbar.map((Item, i) => <Item key={i} />)}
        </header>
        <div className="banners" data-testid="banners">
          {shownBanners.map((B, i) => <B key={i} />)}
        </div>
        <main className="content">{settingsOpen ? <SettingsPage /> : home}</main>
      </div>
      {shownGlobals.map((G, i) => <G key={i} />)}
    </div>
  );
}
