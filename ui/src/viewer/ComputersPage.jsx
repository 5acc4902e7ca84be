// The Computers page: header, tabs with counts, the group side bar, search, filters and sort, and
// the board, list or tiles view of the book's computers.
import { useEffect, useMemo, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { useBookState } from "../account/queries.js";
import { LockedBookCard } from "../account/LockedBookCard.jsx";
import { inTab, sortComputers } from "./computersLogic.js";
import { NO_FILTERS, applyFilters, resetFilters } from "./computerFilters.js";
import { comingOnline } from "./computerFacts.js";
import { readRoute, writeRoute } from "./computersRoute.js";
import { thisComputerIn, useBookLists, usePresenceRefresh } from "./computersData.js";
import { useHostStatus } from "../engine/useHostStatus.js";
import { ThisComputerHidden } from "./ThisComputerHidden.jsx";
import { useComputerActions } from "./computerActions.js";
import { openEdit } from "./computersUi.js";
import { BoardView, ListView, TilesView } from "./ComputerViews.jsx";
import { FiltersMenu, SortMenu } from "./ComputersFilters.jsx";
import { GroupsSidebar } from "./GroupsSidebar.jsx";
import "./computers.css";

export const HIGHLIGHT_MS = 2000;
const VIEWS = ["board", "list", "tiles"];

// Computers that came online since the last list: the first three highlighted for a while, all
// of them announced.
function useOnlineNews(computers, t) {
  const before = useRef(null);
  const [news, setNews] = useState({ ids: [], text: "" });
  useEffect(() => {
    if (!computers) return undefined;
    const came = before.current ? comingOnline(before.current, computers) : [];
    before.current = computers;
    if (!came.length) return undefined;
    setNews({ ids: came.slice(0, 3).map((c) => c.id), text: came.map((c) => `${c.name}: ${t("status.online")}`).join("; ") });
    const timer = setTimeout(() => setNews((n) => ({ ...n, ids: [] })), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [computers]); // eslint-disable-line react-hooks/exhaustive-deps
  return news;
}

export function ComputersPage() {
  const t = useT();
  const { settings, set } = useSettings();
  const book = useBookState();
  const lists = useBookLists();
  usePresenceRefresh();
  const actions = useComputerActions({ setComputers: lists.setComputers, load: lists.load, groups: lists.groups });
  const route = useMemo(() => readRoute(), []);
  const [tab, setTab] = useState(route.tab);
  const [filters, setFilters] = useState({ ...NO_FILTERS, groupId: route.group });
  const [sort, setSort] = useState("recent");
  const view = VIEWS.includes(settings["computers-view"]) ? settings["computers-view"] : "board";
  const news = useOnlineNews(lists.computers, t);
  const content_ = useRef(null);
  useEffect(() => {
    const cards = news.ids.flatMap((id) => [...(content_.current?.querySelectorAll(`[data-computer-id="${CSS.escape(id)}"]`) ?? [])]);
    cards.forEach((el) => el.classList.add("came-online"));
    return () => cards.forEach((el) => el.classList.remove("came-online"));
  }, [news.ids]);

  useEffect(() => writeRoute({ tab, group: filters.groupId && filters.groupId !== "none" ? filters.groupId : null }), [tab, filters.groupId]);
  useEffect(() => {
    const onKey = (e) => {
      if (e.ctrlKey && !e.altKey && !e.shiftKey && (e.key === "n" || e.key === "N")) {
        e.preventDefault();
        openEdit(null, filters.groupId);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [filters.groupId]);

  const hostKey = useHostStatus().status?.host_key;
  const self = thisComputerIn(lists.computers ?? [], hostKey, settings["show-current-computer"] !== false);
  const all = self.list;
  const inThisTab = all.filter((c) => inTab(c, tab));
  // This computer stays first whatever the order.
  const sorted = sortComputers(applyFilters(inThisTab, filters, lists), sort, undefined, lists.recents);
  const items = self.id && !self.hidden ? [...sorted.filter((c) => c.id === self.id), ...sorted.filter((c) => c.id !== self.id)] : sorted;
  const Shown = view === "list" ? ListView : view === "tiles" ? TilesView : BoardView;
  let content;
  if (book.data === null) content = <p data-testid="computers-signin">{t("computers.signIn")}</p>;
  else if (book.data?.state === "locked") content = null;
  else if (lists.computers === null) content = <div className="placeholders">{Array.from({ length: 6 }, (_, i) => <div key={i} className="computer-card placeholder" />)}</div>;
  else if (!inThisTab.length) {
    content = (
      <div data-testid="computers-empty" className="empty">
        <h2>{t(`empty.${tab === "all" ? "book" : tab}.title`)}</h2>
        <p>{t(`empty.${tab === "all" ? "book" : tab}.body`)}</p>
        {tab !== "favorites" && <button type="button" onClick={() => openEdit(null, filters.groupId)}>{t("mine.add")}</button>}
      </div>
    );
  } else if (!items.length) {
    content = (
      <div data-testid="computers-empty" className="empty">
        <h2>{t("empty.filtered.title")}</h2>
        <button type="button" onClick={() => setFilters(resetFilters(filters))}>{t("filter.reset")}</button>
      </div>
    );
  } else {
    content = <Shown items={items} groups={lists.groups} actions={actions} thisComputer={self.id}
      onShowList={(groupId) => {
        setFilters({ ...filters, groupId });
        set("computers-view", "list");
      }} />;
  }

  return (
    <section className="computers" data-testid="computers-page">
      <LockedBookCard />
      <header className="computers-header">
        <h1>{t("computers.title")}</h1>
        <p className="encrypted" title={t("encrypted.body")}>{t("encrypted.note")}</p>
        <div role="group" aria-label={t("view.switch")}>
          {VIEWS.map((v) => (
            <button key={v} type="button" data-testid={`view-${v}`} aria-pressed={view === v} onClick={() => set("computers-view", v)}>{t(`view.${v}`)}</button>
          ))}
        </div>
        <button type="button" data-testid="computers-add" onClick={() => openEdit(null, filters.groupId)}>{t("mine.add")}</button>
      </header>
      <div className="computers-body">
        <GroupsSidebar groups={lists.groups} computers={all} selected={filters.groupId && filters.groupId !== "none" ? filters.groupId : null}
          onSelect={(id) => setFilters({ ...filters, groupId: id })} onChanged={lists.load} />
        <div className="computers-main">
          <div role="tablist">
            {["all", "mine", "favorites"].map((id) => (
              <button key={id} type="button" role="tab" aria-selected={tab === id} data-testid={`computers-tab-${id}`} onClick={() => setTab(id)}
                title={id === "mine" ? t("computers.tab.hint") : undefined}>
                {t(`computers.tab.${id}`)} <span data-testid="tab-count">{all.filter((c) => inTab(c, id)).length}</span>
              </button>
            ))}
          </div>
          <div className="computers-tools">
            <input data-testid="computers-search" type="search" value={filters.query} aria-label={t("computers.search")}
              placeholder={t("computers.search")} onChange={(e) => setFilters({ ...filters, query: e.target.value })} />
            <FiltersMenu filters={filters} setFilters={setFilters} groups={lists.groups} tags={lists.tags} />
            <SortMenu sort={sort} setSort={setSort} />
          </div>
          <p className="visually-hidden" aria-live="polite" data-testid="online-news">{news.text}</p>
          {self.hidden && tab !== "favorites" && <ThisComputerHidden />}
          <div ref={content_} className="computers-content">{content}</div>
        </div>
      </div>
    </section>
  );
}
