// The steps display's phases: shown only when an attempt lasts past 300 ms, kept at least 400 ms
// once shown, and a failure shown at once.
export const SHOW_DELAY_MS = 300;
export const MIN_SHOW_MS = 400;
export const PUNCH_DEADLINE_MS = 1200;

export const IDLE = { phase: "idle", latest: null, startedAt: null, shownAt: null, outcome: null, hideAt: null };

export function stepsReducer(s, action) {
  switch (action.type) {
    case "start":
      return { ...IDLE, phase: "pending", startedAt: action.now };
    case "tick":
      if (s.phase === "pending" && action.now - s.startedAt >= SHOW_DELAY_MS)
        return { ...s, phase: "visible", shownAt: action.now };
      if (s.phase === "done" && s.hideAt !== null && action.now >= s.hideAt) return IDLE;
      return s;
    case "progress": {
      const p = action.progress;
      if (s.phase === "idle" || s.phase === "done") return s;
      if (p.state === "failed")
        return { ...s, phase: "done", latest: p, outcome: "failed", shownAt: s.shownAt ?? action.now, hideAt: null };
      if (p.state === "connected") {
        if (s.phase !== "visible") return IDLE;
        return { ...s, phase: "done", latest: p, outcome: "connected", hideAt: Math.max(action.now, s.shownAt + MIN_SHOW_MS) };
      }
      return { ...s, latest: p };
    }
    case "cancel":
    case "reset":
      return IDLE;
    default:
      return s;
  }
}

// The node the display marks as current for a progress state.
export function nodeOf(state) {
  if (state === "resolving") return 0;
  if (state === "punching" || state === "relay") return 1;
  if (state === "securing") return 2;
  if (["awaiting_host", "auth", "connected", "degraded", "reconnecting"].includes(state)) return 3;
  return 2;
}
