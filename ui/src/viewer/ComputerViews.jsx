// The Computers page's three views: board columns by group, the tiles grid and the list whose
// rows render only near the visible part.
import { useEffect, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useFormat } from "../i18n/format.js";
import { BOARD_PAGE, TILES_PAGE, boardColumns, columnsFor, gridMove, listMove, neighbourColumn } from "./computersLayout.js";
import { ROW_PX, busyForConnecting, visibleRows } from "./computersLogic.js";
import { qualityText, systemLabel } from "./computerFacts.js";
import { openEdit } from "./computersUi.js";
import { CardMenu, ComputerCard, itemKeys, useCardConnect } from "./ComputerCard.jsx";
import { PresenceDot, ShownAddress, StatusChip } from "./ComputerBits.jsx";


// Keys moving focus in a grid whose column count follows its width.
export function useGridKeys(ref, count, cell, gap) {
  return (e) => {
    const cards = [...(ref.current?.querySelectorAll("[data-testid=computer-card]") ?? [])];
    const at = cards.indexOf(e.currentTarget);
    const next = gridMove(e.key, at, count, columnsFor(ref.current?.clientWidth ?? cell, cell, gap));
    if (next === null || at < 0) return;
    e.preventDefault();
    cards[next]?.focus();
  };
}

function ColumnMenu({ groupId, onShowList }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const run = (fn) => () => {
    setOpen(false);
    fn();
  };
  return (
    <span className="column-menu">
      <button type="button" aria-haspopup="menu" aria-expanded={open} data-testid="column-menu" onClick={() => setOpen(!open)}>⋯</button>
      {open && (
        <ul role="menu" className="card-menu" data-floating="">
          <li role="none"><button type="button" role="menuitem" onClick={run(() => openEdit(null, groupId))}>{t("board.addTo")}</button></li>
          <li role="none"><button type="button" role="menuitem" data-testid="column-list" onClick={run(() => onShowList(groupId))}>{t("view.list")}</button></li>
        </ul>
      )}
    </span>
  );
}

export function BoardView({ items, groups, actions, thisComputer, onShowList = () => {} }) {
  const t = useT();
  const [shown, setShown] = useState({});
  const [over, setOver] = useState(undefined);
  const dragged = useRef(null);
  const columns = boardColumns(items, groups);
  return (
    <div data-testid="computers-board">
      <p className="board-hint">{t("board.moveHint")}</p>
      <div className="computers-board">
      {columns.map((col) => {
        const key = col.id ?? "none";
        const limit = shown[key] ?? BOARD_PAGE;
        return (
          <section key={key} className={`board-column${over === key ? " over" : ""}`} data-testid="board-column" data-group-id={key}
            onDragOver={(e) => {
              e.preventDefault();
              setOver(key);
            }}
            onDragLeave={() => setOver((o) => (o === key ? undefined : o))}
            onDrop={(e) => {
              e.preventDefault();
              setOver(undefined);
              const c = items.find((x) => x.id === dragged.current);
              dragged.current = null;
              if (c && neighbourColumn(columns, c.group_id, groups, 0) !== col.id) actions.move(c, col.id);
            }}>
            <header>
              <h3>{col.group ? col.group.name : t("board.noGroup")}</h3>
              <span data-testid="board-count">{col.items.length}</span>
              <ColumnMenu groupId={col.id ?? "none"} onShowList={onShowList} />
              <button type="button" aria-label={t("board.addTo")} onClick={() => openEdit(null, col.id)}>+</button>
            </header>
            <div className="board-cards" onKeyDown={(e) => {
              if (e.altKey || !["ArrowUp", "ArrowDown"].includes(e.key)) return;
              const cards = [...e.currentTarget.querySelectorAll(":scope > [data-testid=computer-card]")];
              const at = cards.indexOf(e.target);
              if (at < 0) return;
              e.preventDefault();
              cards[Math.min(cards.length - 1, Math.max(0, at + (e.key === "ArrowDown" ? 1 : -1)))]?.focus();
            }}>
              {col.items.slice(0, limit).map((c) => (
                <ComputerCard key={c.id} c={c} origin="card" actions={actions} groups={groups} thisComputer={c.id === thisComputer} onDragStart={() => (dragged.current = c.id)}
                  onAltMove={(step) => {
                    const to = neighbourColumn(columns, c.group_id, groups, step);
                    if (to !== undefined) actions.move(c, to);
                  }} />
              ))}
            </div>
            {col.items.length > limit && (
              <button type="button" data-testid="board-more" onClick={() => setShown({ ...shown, [key]: limit + BOARD_PAGE })}>
                {t("board.more", { count: Math.min(BOARD_PAGE, col.items.length - limit) })}
              </button>
            )}
          </section>
        );
      })}
      </div>
    </div>
  );
}

export const TILE_PX = 260;
export const TILE_GAP = 16;

export function TilesView({ items, groups, actions, thisComputer }) {
  const t = useT();
  const ref = useRef(null);
  const [limit, setLimit] = useState(TILES_PAGE);
  const keys = useGridKeys(ref, Math.min(limit, items.length), TILE_PX, TILE_GAP);
  return (
    <>
      <div ref={ref} className="computers-tiles" data-testid="computers-tiles"
        style={{ display: "grid", gridTemplateColumns: `repeat(auto-fill, minmax(${TILE_PX}px, 1fr))`, gap: TILE_GAP }}>
        {items.slice(0, limit).map((c) => (
          <ComputerCard key={c.id} c={c} origin="tile" variant="tile" actions={actions} groups={groups} onKeyNav={keys}
            thisComputer={c.id === thisComputer} />
        ))}
      </div>
      {items.length > limit && (
        <button type="button" data-testid="tiles-more" onClick={() => setLimit(limit + TILES_PAGE)}>
          {t("board.more", { count: Math.min(TILES_PAGE, items.length - limit) })}
        </button>
      )}
    </>
  );
}

function ListRow({ c, index, top, actions, groups, onKey }) {
  const t = useT();
  const f = useFormat();
  const { shown, connect, connecting } = useCardConnect(c, "list");
  const [menu, setMenu] = useState(false);
  const self = useRef(null);
  const anchor = useRef(null);
  const q = qualityText(c);
  const busy = busyForConnecting(c);
  return (
    <div ref={self} role="row" tabIndex={-1} className="computer-row" data-testid="computer-row" data-computer-id={c.id}
      data-index={index} style={{ position: "absolute", top, height: ROW_PX, left: 0, right: 0 }}
      onKeyDown={itemKeys(connect, () => setMenu(true), (e) => onKey(e, index))}>
      <span role="gridcell"><PresenceDot c={c} /></span>
      <span role="gridcell" className="computer-name">{c.name}{c.favorite ? " ★" : ""}</span>
      <span role="gridcell"><ShownAddress shown={shown} /></span>
      <span role="gridcell" className="narrow-hide">{systemLabel(c)}</span>
      <span role="gridcell" className="narrow-hide">{t(c.access === "unattended" ? "access.unattended" : "access.onRequest")}</span>
      <span role="gridcell" data-testid="row-quality">{q ? t(q.id, q.args) : "—"}</span>
      <span role="gridcell">{busy || connecting ? <StatusChip c={c} connecting={connecting} />
        : c.last_session_at ? f.timeAgo(c.last_session_at) : "—"}</span>
      <span role="gridcell">
        {!busy && <button type="button" tabIndex={-1} data-testid="card-connect" onClick={() => connect(false)}>{t("common.connect")}</button>}
        <button ref={anchor} type="button" tabIndex={-1} aria-label={t("card.menu", { name: c.name ?? "" })} data-testid="card-menu"
          onClick={() => setMenu((m) => !m)}>⋯</button>
      </span>
      {menu && <CardMenu c={c} shown={shown} actions={actions} groups={groups} connect={connect} anchorRef={anchor}
        onClose={(refocus) => {
          setMenu(false);
          if (refocus) self.current?.focus();
        }} />}
    </div>
  );
}

// 48 px rows, rendered only close to what is visible; the focused row is kept in view.
export function ListView({ items, groups, actions }) {
  const t = useT();
  const box = useRef(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const [focus, setFocus] = useState(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const update = () => setView({ top: el.scrollTop, height: el.clientHeight });
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const wantFocus = useRef(false);
  useEffect(() => {
    if (focus === null || !box.current) return;
    const el = box.current;
    const top = focus * ROW_PX;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_PX > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_PX - el.clientHeight;
    setView({ top: el.scrollTop, height: el.clientHeight });
  }, [focus]);
  const { first, last } = visibleRows(items.length, view.top, view.height);
  // The focused row gets the focus once it is rendered.
  useEffect(() => {
    if (!wantFocus.current || focus === null) return;
    const row = box.current?.querySelector(`[data-index="${focus}"]`);
    if (!row) return;
    wantFocus.current = false;
    row.focus();
  }, [focus, first, last]);
  const onKey = (e, index) => {
    const next = listMove(e.key, index, items.length, Math.max(1, Math.floor(view.height / ROW_PX)));
    if (next === null) return;
    e.preventDefault();
    wantFocus.current = true;
    setFocus(next);
  };
  return (
    <div className="computers-list-wrap">
      <div role="row" className="computer-row header">
        {["status", "name", "address", "os", "access", "quality", "lastSession", "actions"].map((k) => (
          <span key={k} role="columnheader" className={k === "os" || k === "access" ? "narrow-hide" : undefined}>{t(`list.${k}`)}</span>
        ))}
      </div>
      <div ref={box} className="computers-list" data-testid="computers-list" role="grid"
        tabIndex={focus === null ? 0 : -1}
        onFocus={(e) => {
          if (e.target !== e.currentTarget || !items.length) return;
          wantFocus.current = true;
          setFocus((f) => f ?? 0);
        }}
        onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}>
        <div style={{ height: items.length * ROW_PX, position: "relative" }}>
          {items.slice(first, last).map((c, i) => (
            <ListRow key={c.id} c={c} index={first + i} top={(first + i) * ROW_PX} actions={actions} groups={groups} onKey={onKey} />
          ))}
        </div>
      </div>
    </div>
  );
}

