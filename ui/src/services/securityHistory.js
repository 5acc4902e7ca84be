// The local security history: entries of the last 90 days, at most 200, newest first, in web
// storage under "history.security".
import { read, write } from "../shell/storage.js";

const KEY = "history.security";
const MAX = 200;
const DAYS_MS = 90 * 24 * 3600 * 1000;

const base36 = (n) => Math.floor(n).toString(36);
const randomPart = () =>
  Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => (b % 36).toString(36)).join("");

export function addSecurityEntry(kind, { subject = null, address = null, first_contact = null } = {}, now = Date.now()) {
  const entry = { id: `local-${base36(now)}-${randomPart()}`, at: new Date(now).toISOString(), kind, subject,
    address, count: null, first_contact };
  const kept = read(KEY, [], Array.isArray).filter((e) => now - Date.parse(e?.at) <= DAYS_MS);
  write(KEY, [entry, ...kept].slice(0, MAX));
  return entry;
}
