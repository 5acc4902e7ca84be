// The one-time help page's reading of the assistance status: statuses of the current code merged
// so that nothing goes back, the state line shown, the report's size and acknowledgement, and a
// poll that never runs twice at once.

export const MAX_REPORT_BYTES = 2000;

// The next status of the current code, merged over the previous one; null for a status of another
// code (also a late one from an ended code). Ended, expired and report_sent never go back.
export function mergeAssistance(previous, next, currentId) {
  if (!next || next.id !== currentId) return null;
  if (!previous || previous.id !== currentId) return { ...next };
  const merged = { ...previous, ...next };
  if (previous.state === "ended") merged.state = "ended";
  merged.expired = previous.expired === true || next.expired === true;
  merged.report_sent = previous.report_sent === true || next.report_sent === true;
  merged.report_pending = !merged.report_sent && next.report_pending === true;
  return merged;
}

// Whether the code is out of time: the flag, or inviting or claimed past expires_at (seconds).
export function isExpired(status, nowMs) {
  if (!status) return false;
  if (status.expired === true) return true;
  const waiting = status.state === "inviting" || status.state === "claimed";
  return waiting && typeof status.expires_at === "number" && status.expires_at * 1000 <= nowMs;
}

// The message id of the state line (first match).
export function displayedState({ status, busy, error, now }) {
  if (busy === "ending") return "guest.ending";
  if (busy === "startup") return "guest.startup";
  if (error) return "guest.error";
  const expired = isExpired(status, now);
  if (status?.state === "ended" && !expired) return "guest.ended";
  if (expired) return "guest.expired";
  if (status?.state === "active") return "guest.active";
  if (status?.state === "claimed" || status?.state === "approved") return "guest.claimed";
  return "guest.inviting";
}

export const reportFits = (text) => new TextEncoder().encode(text ?? "").length <= MAX_REPORT_BYTES;

// An acknowledgement counts only with all three of its fields.
export const reportAcknowledged = (answer) =>
  Boolean(answer) && ["stored", "report_id", "stored_at"].every((k) => answer[k] !== undefined && answer[k] !== null);

// The report to send: the one already sent for confirmation (a retry sends it unchanged), else the
// edited one.
export const reportToSend = ({ sentForConfirmation, edited }) => sentForConfirmation ?? edited;

// tick() starts fetch() unless one is under way; its answer goes to take, failures are ignored.
export function createPoll(fetch, take) {
  let running = null;
  return function tick() {
    if (running) return running;
    running = new Promise((resolve) => resolve(fetch()))
      .then(take, () => {})
      .finally(() => (running = null));
    return running;
  };
}
