// The one-time help page's session: the opening (status, then a code when idle), the statuses of
// the current code taken from the event and a 2-second poll, a new code, the report and leaving
// for the sign-in screen. Every action takes a new number; an older action's results are dropped.
import { createPoll, mergeAssistance, reportAcknowledged, reportToSend } from "./helpState.js";
import { createStore } from "../services/store.js";

export const POLL_MS = 2000;

const initial = () => ({ status: null, busy: "startup", error: false, host: null,
  edited: { claimed: null, details: "" }, sent: null, reportOpen: false, reportError: false });

// deps: call(cmd, args), listen(event, fn) -> stop, every(ms, fn) -> stop.
export function createHelpSession({ call, listen, every = (ms, fn) => {
  const timer = setInterval(fn, ms);
  return () => clearInterval(timer);
} }) {
  const store = createStore(initial());
  let currentId = null;
  let taking = false;
  let serial = 0;
  let opened = null;
  let stops = [];
  const set = (patch) => store.set((s) => ({ ...s, ...patch }));

  function take(next) {
    if (!taking) return;
    const s = store.get();
    const merged = mergeAssistance(s.status, next, currentId);
    if (!merged) return;
    const patch = { status: merged };
    if (merged.report_draft && typeof merged.report_draft === "object")
      Object.assign(patch, { edited: { ...merged.report_draft }, sent: { ...merged.report_draft } });
    // The session's own host status stands for this computer while the help runs.
    if (merged.host && typeof merged.host === "object" && merged.host.assistance_id === currentId) patch.host = merged.host;
    set(patch);
  }

  const poll = createPoll(() => call("assistance_status"), take);

  function begin(status) {
    currentId = status?.id ?? null;
    taking = currentId !== null;
    take(status);
  }

  // Once per page: a reload during help finds the code under way.
  function open() {
    if (opened) return opened;
    const mine = ++serial;
    stops = [
      listen("assistance-state", take),
      every(POLL_MS, () => {
        if (taking && currentId !== null && store.get().busy !== "ending") poll();
      }),
    ];
    opened = (async () => {
      try {
        let status = await call("assistance_status");
        if (status?.state === "idle") status = await call("assistance_start");
        if (mine !== serial) return;
        begin(status);
        set({ busy: null });
      } catch {
        if (mine === serial) set({ busy: null, error: true });
      }
    })();
    return opened;
  }

  async function newCode() {
    if (store.get().busy) return;
    const mine = ++serial;
    taking = false;
    set({ busy: "startup", error: false, edited: { claimed: null, details: "" }, sent: null, reportError: false });
    try {
      await call("assistance_end");
      const status = await call("assistance_start");
      if (mine !== serial) return;
      store.set((s) => ({ ...s, status: null }));
      begin(status);
      set({ busy: null });
    } catch {
      if (mine === serial) set({ busy: null, error: true });
    }
  }

  // Resolves true once the code is ended and the sign-in screen may show.
  async function signIn() {
    if (store.get().busy === "ending") return false;
    const mine = ++serial;
    const wasTaking = taking;
    taking = false;
    set({ busy: "ending" });
    try {
      await call("assistance_end");
      return mine === serial;
    } catch {
      if (mine === serial) {
        taking = wasTaking;
        set({ busy: null, error: true });
      }
      return false;
    }
  }

  async function sendReport() {
    const s = store.get();
    const report = reportToSend({ sentForConfirmation: s.sent, edited: s.edited });
    const mine = ++serial;
    set({ busy: "report", reportError: false });
    let answer = null;
    try {
      answer = await call("assistance_report", { id: currentId, claimed: report.claimed ?? null, details: report.details ?? "" });
    } catch {
      answer = null;
    }
    if (mine !== serial) return;
    if (reportAcknowledged(answer)) {
      store.set((x) => ({ ...x, busy: null, reportOpen: false,
        status: x.status && { ...x.status, report_sent: true, report_pending: false } }));
    } else {
      // The same report goes again on the retry.
      store.set((x) => ({ ...x, busy: null, reportError: true, sent: report,
        status: x.status && { ...x.status, report_pending: true } }));
    }
  }

  function close() {
    taking = false;
    serial++;
    for (const stop of stops) stop?.();
    stops = [];
    opened = null;
    currentId = null;
    store.set(initial());
  }

  return {
    store,
    open,
    newCode,
    signIn,
    sendReport,
    close,
    edit: (patch) => store.set((s) => (s.sent ? s : { ...s, edited: { ...s.edited, ...patch } })),
    openReport: (on) => set({ reportOpen: on, reportError: false }),
  };
}
