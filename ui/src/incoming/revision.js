// Window revisions are 64-bit decimal texts: compared as big integers, so "10" follows "9".
const CANONICAL = /^[1-9][0-9]*$/;

// The revision as a big integer; -1 for a text that is not one.
export function revisionOf(text) {
  return typeof text === "string" && CANONICAL.test(text) ? BigInt(text) : -1n;
}

// Whether `next` replaces `current` (none when nothing is shown yet). Inside the application a
// payload must carry a proper revision.
export function takes(current, next, inApp) {
  if (typeof next?.request?.req !== "string") return false;
  if (inApp && revisionOf(next.window_revision) < 1n) return false;
  return !current || revisionOf(next.window_revision) > revisionOf(current.window_revision);
}
