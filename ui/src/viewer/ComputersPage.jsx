// The Computers page: tabs, search, the list and tiles views, the cards with their menu and
// failure face, and the add/edit dialog (address, name, group, note).
import { AiAccessItem } from "../ai/AiAccessItem.jsx";
import { useCallback, useEffect, useRef, useState } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";
import { toast } from "../services/toast.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { copyText } from "../services/system.js";
import { groupDigits, validAddress } from "./address.js";
import { failureText } from "./failures.js";
import { busyForConnecting, inTab, matchesSearch, ROW_PX, sortComputers, visibleRows } from "./computersLogic.js";
import { useConnection } from "./ViewerProvider.jsx";
import { LockedBookCard } from "../account/LockedBookCard.jsx";

// The book's computers, refreshed on its changes; pair addresses kept for the page's life.
function useComputers() {
  const adapters = useAdapters();
  const [list, setList] = useState(null);
  const load = useCallback(() => adapters.computers().then(setList, () => setList([])), [adapters]);
  useEffect(() => {
    load();
    let stop = null;
    Promise.resolve(adapters.onBookChanged?.(load)).then((s) => (stop = s));
    return () => typeof stop === "function" && stop();
  }, [adapters, load]);
  return { list, setList, load };
}

const pairAddresses = new Map(); // secret-holding computer id -> derived address, for the page's life
function useShownAddress(c) {
  const adapters = useAdapters();
  const [address, setAddress] = useState(pairAddresses.get(c.id) ?? c.address);
  useEffect(() => {
    if (!c.paired || pairAddresses.has(c.id)) return undefined;
    let live = true;
    adapters.pairs().then((pairs) => {
      const secret = pairs?.[c.id]?.secret;
      if (!secret) return null;
      return invoke("engine_pair_address", { secret }).then((r) => {
        if (typeof r?.address !== "string") return;
        pairAddresses.set(c.id, r.address);
        if (live) setAddress(r.address);
      });
    }).catch(() => {});
    return () => (live = false);
  }, [adapters, c.id, c.paired]);
  return address;
}

function ComputerCard({ c, onDelete, onFavorite, origin = "card" }) {
  const t = useT();
  const conn = useConnection();
  const address = useShownAddress(c);
  const [menu, setMenu] = useState(false);
  const failure = conn.failures[c.id];
  const failed = failure && failure.origin === origin;
  useEffect(() => {
    if (failed) conn.claimFailure(c.id);
  }, [failed]); // eslint-disable-line react-hooks/exhaustive-deps
  const target = { address, computerId: c.id, name: c.name ?? null };
  const connecting = conn.connectingKey === c.id;
  const chip = connecting ? t("status.connecting") : c.presence === "busy" ? t("card.busy", { name: c.busy_with ?? "" })
    : c.presence === "agent" ? t("card.agent") : c.last_session_at ? t("card.lastSession") : t("card.noSessions");
  if (failed) {
    return (
      <article className="computer-card failed" data-testid="computer-card" data-computer-id={c.id}>
        <strong>{t("card.failed")}</strong>
        <span>{c.name}</span>
        <p data-testid="card-failure">{failureText(t, { ...failure, address: groupDigits(failure.address ?? "") })}</p>
        <button type="button" autoFocus onClick={() => conn.connect(target, { mode: "window", origin })}>{t("common.retry")}</button>
        <button type="button" data-testid="card-failure-hide" onClick={() => conn.dismiss(c.id)}>{t("card.failed.hide")}</button>
      </article>
    );
  }
  return (
    <article className="computer-card" data-testid="computer-card" data-computer-id={c.id} tabIndex={0}
      onKeyDown={(e) => {
        if (e.key === "Enter" && e.target === e.currentTarget && !busyForConnecting(c)) conn.connect(target, { mode: e.shiftKey ? "new-window" : "window", origin });
      }}>
      <header>
        <strong>{c.name}</strong>{c.favorite ? " ★" : ""}
        <button type="button" aria-label={t("card.menu", { name: c.name ?? "" })} data-testid="card-menu" onClick={() => setMenu((m) => !m)}>⋯</button>
      </header>
      <span className="computer-address">{groupDigits(address ?? "")}</span>
      <span className="computer-chip" data-testid="card-chip">{chip}</span>
      {!busyForConnecting(c) && (
        <button type="button" data-testid="card-connect" onClick={() => conn.connect(target, { mode: "window", origin })}>{t("common.connect")}</button>
      )}
      {menu && (
        <ul className="card-menu" role="menu" data-floating="">
          {!busyForConnecting(c) && <li role="menuitem"><button type="button" onClick={() => conn.connect(target, { mode: "new-window", origin })}>{t("menu.newWindow")}</button></li>}
          <li role="menuitem"><button type="button" onClick={() => { setMenu(false); onFavorite(c); }}>{t(c.favorite ? "menu.unfavorite" : "menu.favorite")}</button></li>
          {!c.paired && <li role="menuitem"><button type="button" onClick={async () => {
            setMenu(false);
            if (await copyText(c.address)) toast({ title: t("toast.copied", { address: groupDigits(c.address) }) });
          }}>{t("menu.copyAddress")}</button></li>}
          <AiAccessItem id={c.id} />
          <li role="menuitem"><button type="button" data-testid="card-delete" onClick={() => { setMenu(false); onDelete(c); }}>{t("menu.delete")}</button></li>
        </ul>
      )}
    </article>
  );
}

// Rows of 48 px rendered only near the visible part.
function ListView({ items, onDelete, onFavorite }) {
  const box = useRef(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const update = () => setView({ top: el.scrollTop, height: el.clientHeight });
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const { first, last } = visibleRows(items.length, view.top, view.height);
  return (
    <div ref={box} className="computers-list" data-testid="computers-list" role="grid"
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}>
      <div style={{ height: items.length * ROW_PX, position: "relative" }}>
        {items.slice(first, last).map((c, i) => (
          <div key={c.id} role="row" data-testid="computer-row" style={{ position: "absolute", top: (first + i) * ROW_PX, height: ROW_PX, left: 0, right: 0 }}>
            <ComputerCard c={c} origin="list" onDelete={onDelete} onFavorite={onFavorite} />
          </div>
        ))}
      </div>
    </div>
  );
}

function AddComputerDialog({ open, onDismiss }) {
  const t = useT();
  const adapters = useAdapters();
  const [fields, setFields] = useState({ address: "", name: "", note: "" });
  const [error, setError] = useState(null);
  const save = async () => {
    const address = validAddress(fields.address);
    if (!address) return setError(t("connect.invalid"));
    try {
      await adapters.addComputer({ address, name: fields.name.trim() || groupDigits(address), group_id: null, note: fields.note });
      onDismiss();
    } catch {
      setError(t("common.error"));
    }
    return undefined;
  };
  return (
    <Dialog open={open} title={t("mine.add")} onDismiss={onDismiss} closeLabel={t("common.cancel")} testId="add-computer"
      footer={<button type="button" data-testid="add-computer-save" onClick={save}>{t("common.done")}</button>}>
      <div data-floating="">
        <label>{t("computer.address")}<input data-testid="add-address" value={fields.address} onChange={(e) => setFields({ ...fields, address: e.target.value })} /></label>
        <label>{t("computer.name")}<input data-testid="add-name" value={fields.name} onChange={(e) => setFields({ ...fields, name: e.target.value })} /></label>
        <label>{t("computer.note")}<input value={fields.note} onChange={(e) => setFields({ ...fields, note: e.target.value })} /></label>
        {error && <p role="alert">{error}</p>}
      </div>
    </Dialog>
  );
}

export function ComputersPage() {
  const t = useT();
  const adapters = useAdapters();
  const { list, setList, load } = useComputers();
  const [tab, setTab] = useState("all");
  const [query, setQuery] = useState("");
  const [view, setView] = useState("tiles");
  const [adding, setAdding] = useState(false);

  const onDelete = async (c) => {
    const before = list;
    setList((l) => l.filter((x) => x.id !== c.id));
    try {
      const gone = await adapters.deleteComputer(c.id);
      toast({ title: t("toast.deleted", { name: c.name ?? "" }), action: { label: t("toast.restore"), onClick: () => {
        adapters.restoreComputer(gone).then(load, load);
      } } });
    } catch (e) {
      if (e === "account changed") load();
      else setList(before);
    }
  };
  const onFavorite = (c) => {
    setList((l) => l.map((x) => (x.id === c.id ? { ...x, favorite: !c.favorite } : x)));
    adapters.updateComputer(c.id, { favorite: !c.favorite }).catch((e) => (e === "account changed" ? load() : setList((l) => l.map((x) => (x.id === c.id ? c : x)))));
  };
  useEffect(() => {
    const onKey = (e) => {
      if (e.ctrlKey && (e.key === "n" || e.key === "N")) {
        e.preventDefault();
        setAdding(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const all = list ?? [];
  const items = sortComputers(all.filter((c) => inTab(c, tab) && matchesSearch(c, query)), "recent");
  return (
    <section className="computers" data-testid="computers-page">
      <LockedBookCard />
      <header>
        <h1>{t("computers.title")}</h1>
        <button type="button" data-testid="view-list" aria-pressed={view === "list"} onClick={() => setView("list")}>{t("view.list")}</button>
        <button type="button" data-testid="view-tiles" aria-pressed={view === "tiles"} onClick={() => setView("tiles")}>{t("view.tiles")}</button>
        <button type="button" data-testid="computers-add" onClick={() => setAdding(true)}>{t("mine.add")}</button>
      </header>
      <div role="tablist">
        {["all", "mine", "favorites"].map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} data-testid={`computers-tab-${id}`} onClick={() => setTab(id)}>
            {t(`computers.tab.${id}`)} {all.filter((c) => inTab(c, id)).length}
          </button>
        ))}
      </div>
      <input data-testid="computers-search" type="search" value={query} aria-label={t("computers.search")} onChange={(e) => setQuery(e.target.value)} />
      {list === null ? <p>{t("common.loading")}</p>
        : !items.length ? <p data-testid="computers-empty">{t(all.length ? "empty.filtered.title" : "empty.book.title")}</p>
        : view === "list" ? <ListView items={items} onDelete={onDelete} onFavorite={onFavorite} />
        : <div className="computers-tiles">{items.map((c) => <ComputerCard key={c.id} c={c} origin="card" onDelete={onDelete} onFavorite={onFavorite} />)}</div>}
      <AddComputerDialog open={adding} onDismiss={() => setAdding(false)} />
    </section>
  );
}
