// What the this-computer screens read out of a host status: the missing right, its warning, the
// status line, the card's access text, and this system's name. Pure, so the screens share them.

// "macOS", "Windows" or "Linux" for the platform string the page runs on.
export function systemLabel(platform = globalThis.navigator?.platform ?? "") {
  if (/^mac/i.test(platform)) return "macOS";
  if (/^win/i.test(platform)) return "Windows";
  return "Linux";
}

// The right the host is missing, or null. Only macOS reports control as missing on its own.
export function missingPermission(status, system = systemLabel()) {
  const p = status?.permissions;
  if (!p) return null;
  if (p.screen_recording === false) return "screen_recording";
  if (system === "macOS" && p.accessibility === false) return "accessibility";
  return null;
}

export function permissionWarningId(kind, system = systemLabel()) {
  if (system === "Linux") return "thisComputer.noPermissionLinux";
  return kind === "accessibility" ? "thisComputer.noControl" : "thisComputer.noPermission";
}

export const fixHintId = (system = systemLabel()) =>
  system === "Linux" ? "thisComputer.fixHintLinux" : "thisComputer.fixHint";

// [id, args] of the status line; the card never shows the region.
export function statusLine(status, { withRegion = true } = {}) {
  if (status.failed) return ["thisComputer.failed"];
  if (status.online && withRegion && status.region && status.rtt_ms != null)
    return ["thisComputer.online", { region: status.region, ms: status.rtt_ms }];
  if (status.online) return ["thisComputer.onlineShort"];
  return ["thisComputer.offline"];
}

export function repeatTextId(status) {
  if (status.incoming_mode === "unattended") return "thisComputer.repeat.password";
  return status.accept_requests ? "thisComputer.repeat.confirm" : "thisComputer.repeat.disabled";
}

// How the collections' filters count this computer.
export const cardFilterFacts = (status) => ({
  online: status?.online === true,
  unattended: status?.incoming_mode === "unattended",
});

// The card's name and system label: the book's, else the defaults.
export function cardIdentity(entry, fallbackName, system = systemLabel()) {
  return {
    name: typeof entry?.name === "string" && entry.name.trim() ? entry.name : fallbackName,
    system: typeof entry?.os === "string" && entry.os ? entry.os : system,
  };
}

// Seconds left of the address's 60-second rotation countdown, 0..60; null without a time.
export function rotationLeft(rotatesAt, now = Date.now()) {
  const at = typeof rotatesAt === "string" || typeof rotatesAt === "number" ? new Date(rotatesAt).getTime() : NaN;
  if (Number.isNaN(at)) return null;
  return Math.min(60, Math.max(0, (at - now) / 1000));
}

export const ANTI_FRAUD_URL = "https://halvane.app/anti-fraud";
