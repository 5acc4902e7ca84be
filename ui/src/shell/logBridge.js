// The page's own errors and visibility into the engine log (inside the shell only).
import { log } from "./helpers.js";

const describe = (e) => {
  if (e == null) return String(e);
  if (typeof e === "object" && (e.stack || e.message)) return String(e.stack || e.message);
  try {
    return typeof e === "string" ? e : String(e);
  } catch {
    return "?";
  }
};

export function installLogBridge(w = window, send = log) {
  const safe = (text) => {
    try {
      send(text);
    } catch {
      // the bridge never throws
    }
  };
  safe(`started, visibility ${w.document.visibilityState}`);
  w.document.addEventListener("visibilitychange", () => safe(`visibility ${w.document.visibilityState}`));
  w.addEventListener("error", (e) => safe(`${e.message} (${e.filename}:${e.lineno})`));
  w.addEventListener("unhandledrejection", (e) => {
    const r = e.reason;
    safe(`unhandled: ${r?.stack || r?.message || describe(r)}`);
  });
  const original = w.console.error.bind(w.console);
  w.console.error = (...args) => {
    original(...args);
    safe(args.map(describe).join(" "));
  };
}
