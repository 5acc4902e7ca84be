// The local security history: entries of the last 90 days, at most 200, newest first.
import { readSecurityEvents, recordSecurityEvent } from "../account/securityEvents.js";

export const readHistory = () => readSecurityEvents();

export const addHistory = (kind, { subject, address = null, firstContact = false }, now = Date.now()) =>
  recordSecurityEvent(kind, subject, address, Boolean(firstContact), now);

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
