// The local session history ("history.sessions"): every recorded session is written here as well
// as to the book, so that recent sessions show without an open book. Newest first, at most 200,
// none older than 90 days; an older one goes on the next read.
import { read as readStore, write as writeStore } from "../shell/storage.js";

export const HISTORY = "history.sessions";
export const HISTORY_MAX = 200;
export const HISTORY_DAYS = 90;
const DAY_MS = 86_400_000;
const listeners = new Set();

const valid = (e) => e && typeof e === "object" && typeof e.id === "string" && typeof e.at === "string";

// The list without what is too old or malformed, newest first, at most 200.
export function pruneSessions(list, now) {
  const since = now - HISTORY_DAYS * DAY_MS;
  return (Array.isArray(list) ? list : [])
    .filter((e) => valid(e) && (Date.parse(e.at) || 0) >= since)
    .sort((a, b) => Date.parse(b.at) - Date.parse(a.at))
    .slice(0, HISTORY_MAX);
}

// The list with `entry` in place of the record of the same id.
export const withSession = (list, entry, now) => pruneSessions([entry, ...list.filter((e) => e?.id !== entry.id)], now);

export function readSessions({ read = readStore, write = writeStore, now = Date.now() } = {}) {
  const stored = read(HISTORY, [], Array.isArray);
  const kept = pruneSessions(stored, now);
  if (kept.length !== stored.length) write(HISTORY, kept);
  return kept;
}

export function recordLocal(entry, { read = readStore, write = writeStore, now = Date.now() } = {}) {
  write(HISTORY, withSession(readSessions({ read, write, now }), entry, now));
  for (const fn of listeners) fn();
}

export function onLocalHistory(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Recent sessions: the book's and this computer's, one per id (the book's wins), newest first.
export async function recentSessions(book, options) {
  const fromBook = await book.recentSessions().catch(() => []);
  const seen = new Set(fromBook.map((e) => e?.id));
  const all = [...fromBook, ...readSessions(options).filter((e) => !seen.has(e.id))];
  return all.sort((a, b) => (Date.parse(b?.at) || 0) - (Date.parse(a?.at) || 0));
}
