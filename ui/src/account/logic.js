// The account screens' rules that need no page: the security log's merge and kinds, the
// notifications and their read set, the device list's order, the answer outcomes and the lines.

// Account security-log kinds kept, as the service writes them.
export const ACCOUNT_LOG_KINDS = ["signup", "login", "login-failed", "login-throttled", "totp-failed", "totp-enabled",
  "totp-disabled", "totp-disable-failed", "password-reset", "device-pending", "device-approved", "device-denied",
  "device-recovered", "device-removed", "delete-failed"];

const text = (v) => (typeof v === "string" && v !== "" ? v : null);

// The account's events as security events: listed kinds only, hyphens turned into underscores.
export function accountEvents(events) {
  if (!Array.isArray(events)) return [];
  return events
    .filter((e) => e && typeof e === "object" && ACCOUNT_LOG_KINDS.includes(e.kind) && typeof e.id === "string")
    .map((e) => ({ id: `account-${e.id}`, at: String(e.at ?? ""), kind: e.kind.replaceAll("-", "_"),
      subject: text(e.device), address: null, count: null, first_contact: false, ip: text(e.ip) }));
}

const time = (e) => {
  const ms = Date.parse(e.at);
  return Number.isFinite(ms) ? ms : -Infinity;
};

// Both sources, newest first; equal times keep this computer's event first.
export function mergeSecurityLog(local, account) {
  return [...local.map((e) => ({ ip: null, ...e })), ...account]
    .map((e, i) => ({ e, i, at: time(e) }))
    .sort((a, b) => b.at - a.at || a.i - b.i)
    .map(({ e }) => e);
}

// Tones and detail lines of the shown kinds. "named": the subject; "ip": the address it came from.
export const LOG_KINDS = {
  request_declined: { tone: "danger", detail: "declined" },
  report_sent: { tone: "neutral", detail: "report" },
  unattended_enabled: { tone: "warning", detail: "unattended" },
  unattended_changed: { tone: "warning", detail: "computer" },
  unattended_disabled: { tone: "neutral", detail: "computer" },
  requests_on: { tone: "neutral", detail: "computer" },
  requests_off: { tone: "neutral", detail: "computer" },
  address_rotating: { tone: "neutral", detail: "computer" },
  address_fixed: { tone: "neutral", detail: "computer" },
  returning_revoked: { tone: "neutral", detail: "named" },
  viewer_blocked: { tone: "danger", detail: "named" },
  viewer_unblocked: { tone: "neutral", detail: "named" },
  signup: { tone: "accent", detail: "ip" },
  login: { tone: "neutral", detail: "ip" },
  login_failed: { tone: "danger", detail: "ip" },
  login_throttled: { tone: "danger", detail: "ip" },
  totp_failed: { tone: "danger", detail: "ip" },
  totp_enabled: { tone: "accent", detail: "ip" },
  totp_disabled: { tone: "warning", detail: "ip" },
  totp_disable_failed: { tone: "danger", detail: "ip" },
  password_reset: { tone: "warning", detail: "ip" },
  delete_failed: { tone: "danger", detail: "ip" },
  device_pending: { tone: "warning", detail: "named" },
  device_approved: { tone: "accent", detail: "named" },
  device_denied: { tone: "danger", detail: "named" },
  device_recovered: { tone: "accent", detail: "named" },
  device_removed: { tone: "warning", detail: "named" },
};

// A nine-digit address in groups of three; anything else as given.
export const groupAddress = (address) =>
  typeof address === "string" ? address.replace(/\D/g, "").replace(/(\d{3})(?=\d)/g, "$1 ") : "";

// The detail line of an event as [message id, arguments], or null for none.
export function detailLine(event) {
  const kind = LOG_KINDS[event.kind];
  if (!kind) return null;
  const address = groupAddress(event.address);
  switch (kind.detail) {
    case "declined": return ["security.request_declined.detail", { subject: event.subject ?? "", address }];
    case "report": return ["security.report_sent.detail", { address }];
    case "unattended": return event.subject ? ["security.unattended_enabled.detail", { subject: event.subject }]
      : ["security.thisComputer", {}];
    case "computer": return ["security.thisComputer", {}];
    case "named": return event.subject ? ["security.named", { subject: event.subject }] : null;
    case "ip": return event.ip ? ["security.fromIp", { ip: event.ip }] : null;
    default: return null;
  }
}

// Account notifications kept, with their danger flag and second line.
export const NOTIFICATION_EVENTS = {
  "device-pending": { icon: "device" },
  "device-approved": { icon: "device" },
  "device-denied": { icon: "warning", danger: true },
  "device-recovered": { icon: "device" },
  "password-reset": { icon: "key" },
  "totp-failed": { icon: "warning", danger: true, body: true },
  "login-throttled": { icon: "warning", danger: true, body: true },
  "delete-failed": { icon: "warning", danger: true, body: true },
};

export function accountNotifications(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((n) => n && typeof n === "object" && typeof n.id === "string" && Object.hasOwn(NOTIFICATION_EVENTS, n.kind))
    .map((n) => ({ id: `account-${n.id}`, at: String(n.at ?? ""), read: false, kind: "account", event: n.kind,
      device: text(n.device) }));
}

// The panel's update item, from the updater's state, or null.
export function updateItem(update) {
  const { phase, offer } = update ?? {};
  if ((phase !== "available" && phase !== "ready") || typeof offer?.version !== "string") return null;
  const ready = phase === "ready";
  return { id: `update-${ready ? "ready-" : ""}${offer.version}`, kind: "update", ready, version: offer.version,
    mandatory: offer.mandatory === true, read: false };
}

// The panel's maintenance item, from the service status document, or null.
export function maintenanceItem(doc) {
  const m = doc && typeof doc === "object" ? doc.maintenance : null;
  const state = m && typeof m === "object" ? m.state : "none";
  if (state !== "active" && state !== "scheduled") return null;
  const startsAt = typeof m.starts_at === "string" ? m.starts_at : "";
  const endsAt = typeof m.ends_at === "string" ? m.ends_at : null;
  return { id: `maintenance-${state}-${startsAt}`, kind: "maintenance", state, startsAt: startsAt || null, endsAt,
    message: m.message ?? null, read: false };
}

export const panelItems = ({ update, status, account }) =>
  [updateItem(update), maintenanceItem(status), ...(account ?? [])].filter(Boolean);

// The read set: the ids marked read, the last 300 kept.
export const READ_KEEP = 300;
export const validReadSet = (v) => Array.isArray(v) && v.every((id) => typeof id === "string");
export function markRead(set, ids) {
  const next = [...set];
  for (const id of ids) if (!next.includes(id)) next.push(id);
  return next.slice(-READ_KEEP);
}
export const unreadItems = (items, set) => items.filter((i) => !i.read && !set.includes(i.id));

// Pending first, then this device, then the most recently seen.
export function sortDevices(list) {
  const rank = (d) => (d.status === "pending" ? 0 : d.current ? 1 : 2);
  const seen = (d) => {
    const ms = Date.parse(d.last_seen_at);
    return Number.isFinite(ms) ? ms : -Infinity;
  };
  return [...list].sort((a, b) => rank(a) - rank(b) || seen(b) - seen(a));
}

// The toast of an answer: from the prompt or a banner ("prompt") or from the devices page ("page").
// reply: the reply object, or null when the call was rejected.
export function answerOutcome(reply, allow, from) {
  if (reply && reply.ok === true) return allow ? "allowed" : "revoked";
  const error = reply && typeof reply === "object" ? reply.error : null;
  if (error === "damaged") return "changed";
  if (error === "not-found" && from === "prompt") return "answered";
  return "failed";
}

// The recovery dialogs' error text: the known codes, anything else as "network".
const BOOK_ERRORS = ["invalid-code", "rate-limited", "damaged", "network"];
export const bookError = (code) => `book.error.${BOOK_ERRORS.includes(code) ? code : "network"}`;

export const PLATFORMS = { macos: "laptop", windows: "desktop", linux: "desktop", ios: "phone", android: "phone" };
export const platformName = (platform) =>
  `devices.platform.${Object.hasOwn(PLATFORMS, platform) ? platform : "other"}`;
export const platformIcon = (platform) => PLATFORMS[platform] ?? "desktop";
