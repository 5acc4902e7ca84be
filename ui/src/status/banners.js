// Which service banners the main window shows, from the last status document, the misses in a row
// and whether the computer is online.
export const POLL_EVERY_MS = 60_000;
const SCHEDULED_AHEAD_MS = 24 * 60 * 60_000;

const at = (text) => {
  const ms = typeof text === "string" ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : null;
};

// The message for the UI language, else the Russian one, else none.
export function maintenanceMessage(message, lang) {
  if (!message || typeof message !== "object") return null;
  const text = typeof message[lang] === "string" ? message[lang] : message.ru;
  return typeof text === "string" && text.trim() ? text : null;
}

// doc: the last document (or undefined); dismissed: the start times of scheduled maintenance the
// user closed. Answers a list of {kind: "active" | "scheduled" | "unreachable", message?, startsAt?,
// endsAt?}.
export function statusBanners({ doc, misses, online, now, lang, dismissed = new Set() }) {
  const m = doc && typeof doc === "object" ? doc.maintenance : null;
  const state = m && typeof m === "object" ? m.state : "none";
  const message = maintenanceMessage(m?.message, lang);
  const out = [];
  if (state === "active") out.push({ kind: "active", message, endsAt: at(m.ends_at) });
  if (state === "scheduled") {
    const startsAt = at(m.starts_at);
    if (startsAt !== null && startsAt - now <= SCHEDULED_AHEAD_MS && !dismissed.has(m.starts_at))
      out.push({ kind: "scheduled", message, startsAt, key: m.starts_at });
  }
  if (misses >= 2 && online && state !== "active") out.push({ kind: "unreachable" });
  return out;
}

// The poll's memory: a failed fetch keeps the last document and counts a miss.
export function createStatusPoll(fetchStatus) {
  let current = { doc: undefined, misses: 0 };
  return {
    get: () => current,
    async poll() {
      try {
        current = { doc: await fetchStatus(), misses: 0 };
      } catch {
        current = { ...current, misses: current.misses + 1 };
      }
      return current;
    },
  };
}
