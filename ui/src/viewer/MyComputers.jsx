// "My computers" on the overview: up to eight of the user's own computers by recent use, an add
// tile, and the first-run cards when there are none.
import { useEffect, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { navigation } from "../services/settingsPage.jsx";
import { invoke } from "../shell/native.js";
import { useBookState } from "../account/queries.js";
import { sortComputers } from "./computersLogic.js";
import { cachedPresenceAt, thisComputerIn, useBookLists, usePresenceRefresh } from "./computersData.js";
import { useFormat } from "../i18n/format.js";
import { useHostStatus } from "../engine/useHostStatus.js";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { ThisComputerHidden } from "./ThisComputerHidden.jsx";
import { useComputerActions } from "./computerActions.js";
import { openEdit } from "./computersUi.js";
import { ComputerCard } from "./ComputerCard.jsx";
import { useGridKeys } from "./ComputerViews.jsx";
import "./computers.css";

export const MINE_SHOWN = 8;
export const SAME_NETWORK_MS = 10;
const DOWNLOAD_URL = "https://halvane.app/download";
const openComputers = () => navigation.set((n) => ({ ...n, tab: "computers", page: null, anchor: null }));

function useOffline() {
  const [off, setOff] = useState(() => globalThis.navigator?.onLine === false);
  useEffect(() => {
    const update = () => setOff(globalThis.navigator?.onLine === false);
    window.addEventListener("online", update);
    window.addEventListener("offline", update);
    return () => {
      window.removeEventListener("online", update);
      window.removeEventListener("offline", update);
    };
  }, []);
  return off;
}

export function MyComputers() {
  const t = useT();
  const book = useBookState();
  const f = useFormat();
  const lists = useBookLists();
  usePresenceRefresh();
  const actions = useComputerActions({ setComputers: lists.setComputers, load: lists.load, groups: lists.groups });
  const offline = useOffline();
  const grid = useRef(null);
  const { settings } = useSettings();
  const hostKey = useHostStatus().status?.host_key;
  const self = thisComputerIn(lists.computers ?? [], hostKey, settings["show-current-computer"] !== false);
  const selfCard = self.id && !self.hidden ? self.list.slice(0, 1) : [];
  const mine = [...selfCard, ...sortComputers(self.list.filter((c) => c.mine && c.id !== self.id), "recent", undefined, lists.recents)];
  const shown = mine.slice(0, MINE_SHOWN - 1);
  const cachedAt = cachedPresenceAt(shown);
  const keys = useGridKeys(grid, shown.length, 220, 12);
  const signedIn = Boolean(book.data);
  if (lists.computers === null) return null;
  return (
    <section className="my-computers" data-testid="my-computers">
      <header>
        <h2>{t("mine.title")} <span data-testid="mine-count">{mine.length}</span></h2>
        {signedIn && <button type="button" data-testid="mine-add" onClick={() => openEdit(null)}>{t("mine.addShort")}</button>}
        <button type="button" className="link" data-testid="mine-all" onClick={openComputers}>
          {mine.length > MINE_SHOWN ? t("mine.showAll", { count: mine.length }) : t("mine.all")}
        </button>
        {cachedAt && <span className="mine-cached" data-testid="mine-cached">{t("mine.cached", { time: f.clock(cachedAt) })}</span>}
      </header>
      {mine.length === 0 && self.hidden ? <ThisComputerHidden /> : mine.length === 0 ? (
        <div className="first-run" data-testid="mine-empty">
          <div className="card">
            <h3>{t("mine.empty.addTitle")}</h3>
            <p>{t("mine.empty.addBody")}</p>
            <button type="button" className="link" onClick={() => invoke("plugin:opener|open_url", { url: DOWNLOAD_URL }).catch(() => {})}>
              {t("mine.empty.addLink")}</button>
          </div>
          <div className="card">
            <h3>{t("mine.empty.connectTitle")}</h3>
            <p>{t("mine.empty.connectBody")}</p>
            <button type="button" data-testid="mine-connect" onClick={() => document.querySelector("[data-testid=connect-input]")?.focus()}>
              {t("mine.empty.connectButton")}</button>
          </div>
        </div>
      ) : (
        <div ref={grid} className="mine-grid" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(220px, 1fr))", gap: 12 }}>
          {shown.map((c) => (
            <div key={c.id} className={offline && !(c.rtt_ms > 0 && c.rtt_ms < SAME_NETWORK_MS) ? "dimmed" : undefined} data-testid="mine-item">
              <ComputerCard c={c} origin="card" variant="tile" actions={actions} groups={lists.groups} onKeyNav={keys}
                thisComputer={c.id === self.id} />
            </div>
          ))}
          {signedIn && <button type="button" className="add-tile" data-testid="mine-add-tile" onClick={() => openEdit(null)}>{t("mine.add")}</button>}
        </div>
      )}
    </section>
  );
}

