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
const pages = createStore([]); // {id, Component, label?}: a label puts the page in the side bar

// Each place takes a component once, however often a screen registers it.
const adderTo = (store) => (Component) =>
  store.set((list) => (list.includes(Component) ? list : [...list, Component]));

export const registerGlobal = adderTo(globals);
export const registerBanner = adderTo(banners);
export const registerTopBarItem = adderTo(topbarItems);
// A component shown at the foot of the side bar (this computer's panel).
export const registerSidebarFoot = adderTo(sidebarFoot);
// A page of the main window shown while navigation.page is its id.
export const registerPage = ({ id, Component, label = null }) =>
  pages.set((list) => [...list.filter((p) => p.id !== id), { id, Component, label }]);
export const showPage = (id) =>
  navigation.set((n) => ({ ...n, tab: "home", page: id, anchor: null, serial: n.serial + 1 }));

export function SignedInLayout({ home }) {
  const t = useT();
  const nav = useSyncExternalStore(navigation.subscribe, navigation.get);
  const shownGlobals = useSyncExternalStore(globals.subscribe, globals.get);
  const shownBanners = useSyncExternalStore(banners.subscribe, banners.get);
  const shownTopbar = useSyncExternalStore(topbarItems.subscribe, topbarItems.get);
  const shownFoot = useSyncExternalStore(sidebarFoot.subscribe, sidebarFoot.get);
  const shownPages = useSyncExternalStore(pages.subscribe, pages.get);
  const settingsOpen = nav.page === "settings";
  const Page = shownPages.find((p) => p.id === nav.page)?.Component ?? null;
  return (
    <div className="layout" data-testid="layout">
      <nav className="sidebar" data-testid="sidebar">
        <button type="button" aria-current={nav.tab === "home" && !nav.page ? "page" : undefined}
          onClick={() => { navigation.set((n) => ({ ...n, tab: "home" })); closeSettings(); }}
          data-testid="nav-home">
          {t("nav.home")}
        </button>
        <button type="button" aria-current={nav.tab === "computers" && !nav.page ? "page" : undefined}
          onClick={() => { navigation.set((n) => ({ ...n, tab: "computers" })); closeSettings(); }}
          data-testid="nav-computers">
          {t("nav.computers")}
        </button>
        <button type="button" aria-current={settingsOpen ? "page" : undefined}
          onClick={() => openSettings()} data-testid="nav-settings">
          {t("nav.settings")}
        </button>
        {shownPages.filter((p) => p.label).map((p) => (
          <button key={p.id} type="button" aria-current={nav.page === p.id ? "page" : undefined}
            onClick={() => showPage(p.id)} data-testid={`nav-${p.id}`}>{t(p.label)}</button>
        ))}
        {shownFoot.map((F, i) => <F key={i} />)}
      </nav>
      <div className="main-column">
        <header className="topbar" data-testid="topbar">
          {shownTopbar.map((Item, i) => <Item key={i} />)}
        </header>
        <div className="banners" data-testid="banners">
          {shownBanners.map((B, i) => <B key={i} />)}
        </div>
        <main className="content">{settingsOpen ? <SettingsPage /> : Page ? <Page /> : home}</main>
      </div>
      {shownGlobals.map((G, i) => <G key={i} />)}
    </div>
  );
}
