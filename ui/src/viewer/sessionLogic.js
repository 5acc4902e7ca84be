// The session state's rules that need no page: quality levels, the host's control values, version
// order, copy numbers, corner radii and the remote-screen pictures kept in storage.
export const GOOD_MS = 30;
export const FAIR_MS = 80;

export function qualityOf(rttMs) {
  if (typeof rttMs !== "number" || !Number.isFinite(rttMs) || rttMs < 0) return "unknown";
  if (rttMs <= GOOD_MS) return "good";
  if (rttMs <= FAIR_MS) return "fair";
  return "poor";
}

// "N S A": N displays (1..16), S the shown one or "all", A "1" when all fit together. Null when
// the value is not of that form, or asks for "all" that cannot be shown.
export function parseDisplays(value) {
  const parts = String(value ?? "").split(" ");
  if (parts.length < 2 || parts.length > 3) return null;
  const [n, shown, all] = parts;
  if (!/^\d{1,2}$/.test(n)) return null;
  const count = Number(n);
  if (count < 1 || count > 16) return null;
  const allDisplays = all === "1";
  if (all !== undefined && all !== "1" && all !== "0") return null;
  if (shown === "all") return allDisplays ? { displays: count, display: "all", allDisplays } : null;
  if (!/^\d{1,2}$/.test(shown) || Number(shown) >= count) return null;
  return { displays: count, display: Number(shown), allDisplays };
}

const CURSOR = /^(\d{1,3}) (\d{1,3}) (data:image\/png;base64,[A-Za-z0-9+/]+={0,2})$/;
export const CURSOR_MAX = 100_000;

// The host's "cursor" value as a CSS cursor: "none", or the PNG with its hot spot falling back to
// the default; anything else gives null (the default cursor). The host's text never reaches CSS
// unchecked: only the checked parts are put into a quoted URL.
export function cursorValue(value) {
  if (value === "none") return "none";
  if (typeof value !== "string" || value.length > CURSOR_MAX) return null;
  const m = CURSOR.exec(value);
  if (!m) return null;
  return `url("${m[3]}") ${Number(m[1])} ${Number(m[2])}, default`;
}

// Version order: the three dot numbers (missing ones 0), then the pre-release's number; a version
// without a pre-release ranks above every pre-release of it.
export function compareVersions(a, b) {
  const parse = (v) => {
    const text = String(v ?? "");
    const dash = text.indexOf("-");
    const main = (dash < 0 ? text : text.slice(0, dash)).split(".");
    const nums = [0, 1, 2].map((i) => Number.parseInt(main[i] ?? "0", 10) || 0);
    const pre = dash < 0 ? null : Number.parseInt(/\d+/.exec(text.slice(dash + 1))?.[0] ?? "0", 10);
    return { nums, pre };
  };
  const x = parse(a);
  const y = parse(b);
  for (let i = 0; i < 3; i++) if (x.nums[i] !== y.nums[i]) return x.nums[i] < y.nums[i] ? -1 : 1;
  if (x.pre === y.pre) return 0;
  if (x.pre === null) return 1;
  if (y.pre === null) return -1;
  return x.pre < y.pre ? -1 : 1;
}

// Whether copy number a comes before b in 32-bit modular order.
export function olderCopy(a, b) {
  const d = (b - a) >>> 0;
  return d !== 0 && d < 0x80000000;
}

// The remote screen's corner radii: 6 px, larger where the plate's own rounded corner is closer
// than its radius, never more than half the shorter side, to 0.1; all 0 in full screen.
export function cornerRadii(rect, plate, plateRadius, fullScreen) {
  if (fullScreen) return [0, 0, 0, 0];
  const half = Math.min(rect.width, rect.height) / 2;
  const corner = (dx, dy) => {
    const inset = Math.max(dx, dy);
    const r = inset < plateRadius ? Math.max(6, plateRadius - inset) : 6;
    return Math.round(Math.min(r, half) * 10) / 10;
  };
  return [
    corner(rect.left - plate.left, rect.top - plate.top),
    corner(plate.right - rect.right, rect.top - plate.top),
    corner(plate.right - rect.right, plate.bottom - rect.bottom),
    corner(rect.left - plate.left, plate.bottom - rect.bottom),
  ];
}

export const DESKTOPS_KEEP = 40;
export const DESKTOPS_MAX_CHARS = 1_500_000;

// The pictures kept after adding one: the 40 newest, then the oldest dropped while the stored
// value would pass 1,500,000 characters (the newest always stays).
export function keepDesktops(pictures, key, picture) {
  const all = { ...(pictures && typeof pictures === "object" ? pictures : {}) };
  delete all[key];
  all[key] = picture;
  const at = (k) => Date.parse(all[k]?.at) || 0;
  let keys = Object.keys(all).sort((a, b) => at(b) - at(a) || (a === key ? -1 : b === key ? 1 : 0));
  keys = keys.slice(0, DESKTOPS_KEEP);
  // The stored text's length: braces, each member's "key":value, and the commas between.
  const lengths = new Map(keys.map((k) => [k, JSON.stringify(k).length + 1 + JSON.stringify(all[k]).length]));
  let size = 2 + keys.reduce((n, k) => n + lengths.get(k), 0) + Math.max(0, keys.length - 1);
  while (keys.length > 1 && size > DESKTOPS_MAX_CHARS) size -= lengths.get(keys.pop()) + 1;
  return Object.fromEntries(keys.map((k) => [k, all[k]]));
}

export const UPLOAD_MAX_BYTES = 60_000;
// Whether a data URL's picture goes to the book as it is (its bytes estimated from its base64).
export const fitsUpload = (dataUrl) => Math.floor((String(dataUrl).split(",")[1] ?? "").length * 3 / 4) <= UPLOAD_MAX_BYTES;
