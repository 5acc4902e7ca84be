// The sign-in flow as a pure reducer: reduce(state, event) answers [next state, effects]. Effects
// are descriptions the runner carries out: {type: "qr.cancel", request}, {type: "refetchAccount"},
// {type: "accepted", me}.
export const initialFlow = (step) => ({ step, direction: 1, busy: false, error: null, retryAt: null, shake: 0,
  accepted: false, closed: false });

const leavesQr = (from, to) => from.name === "qr" && (to.name !== "qr" || to.request !== from.request);

function goTo(state, step, direction) {
  const effects = leavesQr(state.step, step) ? [{ type: "qr.cancel", request: state.step.request }] : [];
  return [{ ...state, step, direction, error: null, retryAt: null }, effects];
}

// An answer for a closed canvas, or for a QR request that is no longer shown, is dropped.
const stale = (state, event) => state.closed ||
  (event.request !== undefined && (state.step.name !== "qr" || state.step.request !== event.request));

export function reduce(state, event) {
  switch (event.type) {
    case "go":
      if (state.busy || state.accepted || state.closed) return [state, []];
      return goTo(state, event.step, event.direction ?? 1);
    case "begin":
      if (state.busy || state.accepted || state.closed) return [state, []];
      return [{ ...state, busy: true, error: null }, []];
    case "succeeded": {
      const idle = { ...state, busy: false };
      if (stale(state, event)) return [idle, []];
      if (event.me !== undefined) return [{ ...idle, accepted: true }, [{ type: "accepted", me: event.me }]];
      return event.step ? goTo(idle, event.step, event.direction ?? 1) : [idle, []];
    }
    case "failed": {
      const idle = { ...state, busy: false };
      if (stale(state, event)) return [idle, []];
      const { error, retryAfterS } = event.reply;
      return [{ ...idle, error, retryAt: Number.isFinite(retryAfterS) ? event.now + retryAfterS * 1000 : null,
        shake: error === "invalid-code" ? state.shake + 1 : state.shake }, []];
    }
    case "thrown": {
      const idle = { ...state, busy: false };
      if (stale(state, event)) return [idle, []];
      if (event.storage) return [idle, [{ type: "refetchAccount" }]];
      return [{ ...idle, error: "network", retryAt: null }, []];
    }
    case "error":
      return [{ ...state, error: event.error, retryAt: null }, []];
    case "close": {
      if (state.closed) return [state, []];
      const effects = state.step.name === "qr" && !state.accepted ? [{ type: "qr.cancel", request: state.step.request }] : [];
      return [{ ...state, closed: true }, effects];
    }
    default:
      return [state, []];
  }
}

// Whether the canvas may be closed now (the optional canvas's close button and Escape).
export const canClose = (state) => !state.busy && !state.accepted && state.step.name !== "codes";
