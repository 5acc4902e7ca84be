// What a card, a row or the details say about a computer: its status chip, presence indicator,
// connection quality, subtitle, last session and week's counts.
export const GOOD_MS = 30;
export const FAIR_MS = 80;

export const qualityOf = (ms) => (typeof ms !== "number" || ms <= 0 ? null : ms <= GOOD_MS ? "good" : ms <= FAIR_MS ? "fair" : "poor");

// The newest session time: the computer's own, or the latest of the recent sessions kept under
// its id or its "address:" key.
export function lastSessionAt(c, recents = []) {
  let best = c.last_session_at ?? null;
  for (const s of recents) {
    const mine = (s.computer_id && s.computer_id === c.id) || (!s.computer_id && s.address && s.address === c.address);
    if (mine && typeof s.at === "string" && (!best || s.at > best)) best = s.at;
  }
  return best;
}

export const recentOf = (c, recents = [], limit = 5) => recents
  .filter((s) => (s.computer_id ? s.computer_id === c.id : Boolean(s.address) && s.address === c.address))
  .sort((a, b) => String(b.at ?? "").localeCompare(String(a.at ?? "")))
  .slice(0, limit);

// The status chip, first match: {id, args, tone}.
export function statusChip(c, { connecting = false, checking = false } = {}) {
  if (connecting) return { id: "status.connecting" };
  if (checking) return { id: "status.checking" };
  if (c.presence === "busy") return { id: "card.busy", args: { name: c.busy_with ?? "" }, tone: "warning" };
  if (c.presence === "agent") return { id: "card.agent" };
  if (c.presence === "offline" && c.presence_known !== false && c.last_seen_at) return { id: "card.lastSeen", time: c.last_seen_at };
  if (c.last_session_at) return { id: "card.lastSession", time: c.last_session_at };
  return { id: "card.noSessions" };
}

// The presence indicator: null when unknown; else {online, id, args}.
export function presenceIndicator(c) {
  if (c.presence == null || c.presence_known === false) return null;
  if (c.presence === "offline") return { online: false, id: "presence.offline.hint" };
  const q = qualityOf(c.rtt_ms);
  return { online: true, id: q ? `presence.ping.${q}` : "presence.ping.unknown", args: q ? { ms: c.rtt_ms } : undefined };
}

// The list's and the details' quality text: live quality, the last known one for an offline
// computer that had a session, else null.
export function qualityText(c) {
  const q = qualityOf(c.rtt_ms);
  if (c.presence === "offline") return c.last_session_at && q ? { id: `quality.last.${q}`, args: { ms: c.rtt_ms } } : null;
  return q ? { id: `quality.${q}`, args: { ms: c.rtt_ms } } : null;
}

const OS_LABELS = { macos: "macOS", windows: "Windows", linux: "Linux" };
export const systemLabel = (c) => c.os_label || OS_LABELS[c.os] || "";

// The note; else the system, the access way and the saved credential joined by " · ".
export function subtitle(c, t) {
  if (c.note) return c.note;
  const parts = [systemLabel(c), t(c.access === "unattended" ? "access.unattended" : "access.onRequest")];
  if (c.device_access?.state === "granted") parts.push(t("access.deviceKey"));
  else if (c.password_saved) parts.push(t("access.passwordSaved"));
  return parts.filter(Boolean).join(" · ");
}

// A hue from the computer id, for the preview gradient when there is no picture.
export function hueOf(id) {
  let h = 0;
  for (const ch of String(id ?? "")) h = (h * 31 + ch.codePointAt(0)) % 65521;
  // The golden angle spreads ids that differ in one character around the wheel.
  return Math.round((h * 137.508) % 360);
}

// Computers online now that were offline in the previous list, in the new list's order.
export function comingOnline(before, now) {
  const was = new Map(before.map((c) => [c.id, c.presence]));
  return now.filter((c) => was.get(c.id) === "offline" && c.presence != null && c.presence !== "offline");
}

// A computer as the book family gives it (presence and live sessions as `status`, an agent's
// device as `agent_name`) in the fields the screens read.
export function asShown(c) {
  const presence = c.presence ?? (typeof c.status === "string" ? c.status : null);
  const agent = c.agent ?? (typeof c.agent_name === "string" ? { name: c.agent_name } : null);
  return { ...c, presence, presence_known: c.presence_known ?? presence !== null, agent };
}
