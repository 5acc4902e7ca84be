// What the pill says: its main line, the line below it, and the elapsed time.
import { displayName } from "../ai/brands.js";

export function mainLine(t, { name, connecting, agent, control }) {
  if (connecting) return t("guest.connecting", { name });
  if (agent) return t("session.agent", { agent: displayName(agent) });
  if (control) return t("session.control", { name });
  return t("session.view", { name });
}

export function secondLine(t, { name, device, agent }) {
  if (agent) return t("session.agent.by", { name });
  if (device && device !== name) return device;
  return null;
}

// Minutes (not capped) and two-digit seconds since `since`, rounded up, never negative.
export function elapsed(since, now = Date.now()) {
  const start = Date.parse(since);
  const seconds = Number.isFinite(start) ? Math.max(0, Math.ceil((now - start) / 1000)) : 0;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
