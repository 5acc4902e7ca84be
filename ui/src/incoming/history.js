// The local security history: entries of the last 90 days, at most 200, newest first.
import { read, write } from "../shell/storage.js";

const KEY = "history.security";
const DAY = 24 * 60 * 60 * 1000;

const randomPart = () => Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export function readHistory() {
  return read(KEY, [], Array.isArray);
}

export function addHistory(kind, { subject, address = null, firstContact = false }, now = Date.now()) {
  const entry = {
    id: `local-${now.toString(36)}-${randomPart()}`,
    at: new Date(now).toISOString(),
    kind,
    subject,
    address,
    count: null,
    first_contact: Boolean(firstContact),
  };
  const kept = readHistory().filter((e) => now - Date.parse(e?.at) <= 90 * DAY);
  write(KEY, [entry, ...kept].slice(0, 200));
  return entry;
}

// The history entries of a successful decline (the report's own entry waits for its outcome).
export function recordDecline(request, block) {
  const who = {
    subject: request.viewer_name ?? request.viewer_device ?? null,
    address: request.viewer_address ?? null,
    firstContact: request.first_contact,
  };
  addHistory(block && !request.temporary ? "viewer_blocked" : "request_declined", who);
  return who;
}
