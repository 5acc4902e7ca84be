// This computer's security events in web storage under "history.security": newest first, only
// the last 90 days and at most 200, read with a shape check. Storage failures are ignored.
import { read, write } from "../shell/storage.js";

const KEY = "history.security";
export const KEEP_MS = 7_776_000_000;
export const KEEP_COUNT = 200;

const textOrNull = (v) => v === null || typeof v === "string";
const isEvent = (e) => e !== null && typeof e === "object" && !Array.isArray(e) && typeof e.id === "string" &&
  typeof e.at === "string" && typeof e.kind === "string" && textOrNull(e.subject) && textOrNull(e.address);
export const validEvents = (v) => Array.isArray(v) && v.every(isEvent);

// Young enough, newest first, at most 200.
export function keptEvents(list, now) {
  return list
    .map((e) => ({ e, at: Date.parse(e.at) }))
    .filter(({ at }) => Number.isFinite(at) && now - at < KEEP_MS)
    .sort((a, b) => b.at - a.at)
    .slice(0, KEEP_COUNT)
    .map(({ e }) => e);
}

export function readSecurityEvents(now = Date.now()) {
  const kept = keptEvents(read(KEY, [], validEvents), now);
  write(KEY, kept);
  return kept;
}

const randomPart = () =>
  Array.from(globalThis.crypto.getRandomValues(new Uint8Array(6)), (b) => (b % 36).toString(36)).join("");

// Records one event of this computer and answers it.
export function recordSecurityEvent(kind, subject = null, address = null, first_contact = false, now = Date.now()) {
  const entry = { id: `local-${Math.floor(now).toString(36)}-${randomPart()}`, at: new Date(now).toISOString(), kind,
    subject: subject ?? null, address: address ?? null, count: null, first_contact: first_contact === true };
  write(KEY, keptEvents([entry, ...read(KEY, [], validEvents)], now));
  return entry;
}
