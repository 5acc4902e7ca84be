// The computers screens' rules without a page: search, tabs, sorting, connectability and the
// list's visible window.
import { digitsOf } from "./address.js";
import { lastSessionAt } from "./computerFacts.js";

const fold = (s) => String(s ?? "").toLocaleLowerCase("ru").replaceAll("ё", "е");

export function matchesSearch(c, query) {
  const q = String(query ?? "").trim();
  if (!q) return true;
  if (/^[\d\s\u00a0\u2009\u202f\-\u2010-\u2015.]+$/.test(q)) return String(c.address ?? "").includes(digitsOf(q));
  const f = fold(q);
  return [c.name, c.note, c.os_label].some((v) => fold(v).includes(f));
}

export const inTab = (c, tab) => (tab === "mine" ? c.mine === true : tab === "favorites" ? c.favorite === true : true);
export const busyForConnecting = (c) => c.presence === "busy" || c.presence === "agent";

const STATUS_ORDER = { online: 0, agent: 1, busy: 2, offline: 3 };
// recents: the book's recent sessions, whose newest one under a computer counts as its last session.
export function sortComputers(list, by, collate = new Intl.Collator().compare, recents = []) {
  const name = (a, b) => collate(a.name ?? "", b.name ?? "");
  const status = (a, b) => (STATUS_ORDER[a.presence] ?? 4) - (STATUS_ORDER[b.presence] ?? 4);
  const cmp = {
    name,
    status: (a, b) => status(a, b) || name(a, b),
    quality: (a, b) => (a.rtt_ms ?? Infinity) - (b.rtt_ms ?? Infinity) || name(a, b),
    recent: (a, b) => String(last.get(b) ?? "").localeCompare(String(last.get(a) ?? "")) || status(a, b) || name(a, b),
  }[by] ?? name;
  const last = new Map(by === "recent" ? list.map((c) => [c, lastSessionAt(c, recents)]) : []);
  return [...list].sort(cmp);
}

export const ROW_PX = 48;
export const OVERSCAN = 8;
// The rows to render for a list scrolled to `top` in a viewport `height` high.
export function visibleRows(count, top, height) {
  const first = Math.max(0, Math.floor(top / ROW_PX) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + height) / ROW_PX) + OVERSCAN);
  return { first, last };
}
