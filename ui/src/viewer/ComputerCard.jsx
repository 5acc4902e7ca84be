// A computer's card (board, tiles, list rows and the overview): preview, address, name, status,
// presence, counts, the menu, the keys, and the failure face when its own connect failed.
import { useEffect, useRef, useState } from "react";
import { AiAccessItem } from "../ai/AiAccessItem.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { toast } from "../services/toast.jsx";
import { groupDigits } from "./address.js";
import { failureText } from "./failures.js";
import { busyForConnecting } from "./computersLogic.js";
import { opensMenu } from "./computersLayout.js";
import { subtitle } from "./computerFacts.js";
import { useShownAddress } from "./computersData.js";
import { openDetails, openEdit } from "./computersUi.js";
import { useConnection } from "./ViewerProvider.jsx";
import { Preview, PresenceDot, ShownAddress, StatusChip } from "./ComputerBits.jsx";

export function useCardConnect(c, origin) {
  const conn = useConnection();
  const shown = useShownAddress(c);
  const target = { address: shown.address, computerId: c.id, name: c.name ?? null };
  const connect = (background = false) => {
    if (busyForConnecting(c)) return openDetails(c.id);
    return conn.connect(target, { mode: background ? "new-window" : "window", origin });
  };
  return { conn, shown, target, connect, connecting: conn.connectingKey === c.id };
}

// A focused card's or row's keys: Enter connects (Shift: in the background), the menu key or
// Shift+F10 opens its menu; other keys go to `rest`.
export const itemKeys = (connect, openMenu, rest) => (e) => {
  if (e.target !== e.currentTarget) return;
  if (e.key === "Enter") {
    e.preventDefault();
    connect(e.shiftKey);
  } else if (opensMenu(e)) {
    e.preventDefault();
    openMenu();
  } else rest(e);
};

export function CardMenu({ c, shown, actions, groups, connect, onClose, anchorRef }) {
  const t = useT();
  const ref = useRef(null);
  useEffect(() => {
    ref.current?.querySelector("button")?.focus();
    const away = (e) => !ref.current?.contains(e.target) && !anchorRef?.current?.contains(e.target) && onClose();
    window.addEventListener("mousedown", away);
    return () => window.removeEventListener("mousedown", away);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const run = (fn) => () => {
    onClose(true);
    fn();
  };
  const item = (label, fn, extra = {}) => (
    <li role="none"><button type="button" role={extra.check !== undefined ? "menuitemcheckbox" : "menuitem"}
      aria-checked={extra.check} data-testid={extra.testId} style={extra.indent ? { paddingInlineStart: 24 } : undefined}
      onClick={run(fn)}>{label}</button></li>
  );
  const connectable = !busyForConnecting(c);
  const tops = groups.filter((g) => !g.parent_id);
  return (
    <ul ref={ref} className="card-menu" role="menu" aria-label={t("card.menu", { name: c.name ?? "" })} data-floating=""
      data-testid="card-menu-list" onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onClose(true);
        }
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          const all = [...ref.current.querySelectorAll("button")];
          const at = all.indexOf(document.activeElement);
          all[(at + (e.key === "ArrowDown" ? 1 : -1) + all.length) % all.length]?.focus();
        }
      }}>
      {connectable && item(t("menu.connect"), () => connect(false), { testId: "menu-connect" })}
      {connectable && item(t("menu.sendFile"), () => {
        connect(false);
        toast({ title: t("toast.sendFile") });
      })}
      {connectable && item(t("menu.newWindow"), () => connect(true))}
      {item(t("common.more"), () => openDetails(c.id), { testId: "menu-details" })}
      {item(t("menu.alwaysRelay"), () => actions.toggleRelay(c), { check: actions.relayed(c), testId: "menu-relay" })}
      {item(t("menu.edit"), () => openEdit(c), { testId: "menu-edit" })}
      <li role="none" className="menu-label">{t("menu.moveTo")}</li>
      {tops.flatMap((g) => [g, ...groups.filter((s) => s.parent_id === g.id)]).map((g) => (
        <li role="none" key={g.id}><button type="button" role="menuitemradio" aria-checked={c.group_id === g.id}
          data-testid={`menu-move-${g.id}`} style={g.parent_id ? { paddingInlineStart: 24 } : undefined}
          onClick={run(() => actions.move(c, g.id))}>{g.name}</button></li>
      ))}
      {item(t("menu.noGroup"), () => actions.move(c, null), { testId: "menu-move-none" })}
      {item(t(c.favorite ? "menu.unfavorite" : "menu.favorite"), () => actions.favorite(c), { testId: "menu-favorite" })}
      {!c.paired && item(t("menu.copyAddress"), () => actions.copy(shown.address), { testId: "menu-copy" })}
      <AiAccessItem id={c.id} />
      {item(t("menu.delete"), () => actions.remove(c), { testId: "card-delete" })}
    </ul>
  );
}

function FailureFace({ c, failure, retry, dismiss }) {
  const t = useT();
  return (
    <article className="computer-card failed" data-testid="computer-card" data-computer-id={c.id}>
      <strong>{t("card.failed")}</strong>
      <span>{c.name}</span>
      <p data-testid="card-failure">{failureText(t, { ...failure, address: groupDigits(failure.address ?? "") })}</p>
      <button type="button" autoFocus data-testid="card-retry" onClick={retry}>{t("common.retry")}</button>
      <a href="/help/connect" target="_blank" rel="noreferrer">{t("common.more")}</a>
      <button type="button" data-testid="card-failure-hide" aria-label={t("card.failed.hide")} onClick={dismiss}>{t("card.failed.hide")}</button>
    </article>
  );
}

// The card last focused: a card moved to another column mounts anew there and takes the focus back.
let focusedCard = null;

// props: c, origin, actions, groups, thisComputer, onAltMove(step), onKeyNav(e) -> handled,
// variant ("card" | "tile" | "row"), focusKey
export function ComputerCard({ c, origin = "card", actions, groups = [], thisComputer = false, onAltMove, onKeyNav,
  variant = "card", onDragStart }) {
  const t = useT();
  const { conn, shown, connect, connecting } = useCardConnect(c, origin);
  const [menu, setMenu] = useState(false);
  const self = useRef(null);
  const menuButton = useRef(null);
  const failure = conn.failures[c.id];
  const failed = Boolean(failure && failure.origin === origin);
  useEffect(() => {
    if (failed) conn.claimFailure(c.id);
  }, [failed]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const lost = !document.activeElement || document.activeElement === document.body;
    if (focusedCard === c.id && lost) self.current?.focus();
  }, [c.id]);
  if (failed) {
    return <FailureFace c={c} failure={failure} retry={() => connect(false)} dismiss={() => {
      conn.dismiss(c.id);
      requestAnimationFrame(() => document.querySelector(`[data-computer-id="${c.id}"]`)?.focus());
    }} />;
  }
  const busy = busyForConnecting(c);
  const onKeyDown = itemKeys(connect, () => setMenu(true), (e) => {
    if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight") && onAltMove) {
      e.preventDefault();
      onAltMove(e.key === "ArrowLeft" ? -1 : 1);
    } else onKeyNav?.(e);
  });
  const closeMenu = (refocus) => {
    setMenu(false);
    if (refocus) self.current?.focus();
  };
  return (
    <article ref={self} className={`computer-card ${variant}`} data-testid="computer-card" data-computer-id={c.id} tabIndex={0}
      draggable={Boolean(onDragStart)} onDragStart={onDragStart ? (e) => {
        e.dataTransfer.setData("text/plain", c.name ?? c.id);
        e.dataTransfer.effectAllowed = "move";
        onDragStart();
      } : undefined}
      onKeyDown={onKeyDown} onFocus={(e) => e.target === e.currentTarget && (focusedCard = c.id)}
      aria-label={c.name ?? groupDigits(shown.address)}>
      {variant !== "row" && <Preview c={c} onOpen={() => connect(false)} />}
      <header>
        <PresenceDot c={c} />
        <strong className="computer-name">{c.name}</strong>
        {c.favorite && <span aria-hidden="true" data-testid="card-favorite"> ★</span>}
        {thisComputer && <span className="this-computer"> {t("card.thisComputer")}</span>}
        <button ref={menuButton} type="button" aria-label={t("card.menu", { name: c.name ?? "" })} aria-haspopup="menu"
          aria-expanded={menu} data-testid="card-menu" onClick={() => setMenu((m) => !m)}>⋯</button>
      </header>
      <ShownAddress shown={shown} />
      {variant !== "row" && <span className="computer-subtitle">{subtitle(c, t)}</span>}
      <StatusChip c={c} connecting={connecting} />
      {variant === "card" && c.members?.length > 0 && (
        <span className="computer-team" title={t("card.team")}>{c.members.slice(0, 3).map((m) => String(m).slice(0, 1)).join(" ")}</span>
      )}
      <span className="computer-week">{c.sessions_week ?? 0} · {c.files_week ?? 0}</span>
      <span className="computer-actions">
        {!thisComputer && <button type="button" data-testid="card-more" onClick={() => openDetails(c.id)}>{t("common.more")}</button>}
        {!busy && !thisComputer && <button type="button" data-testid="card-connect" onClick={() => connect(false)}>{t("common.connect")}</button>}
      </span>
      {menu && <CardMenu c={c} shown={shown} actions={actions} groups={groups} connect={connect} onClose={closeMenu} anchorRef={menuButton} />}
    </article>
  );
}
