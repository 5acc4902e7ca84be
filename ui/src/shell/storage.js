// The UI's own keys in the web view's local storage: "brellix." + key, JSON values. Reads fall
// back on anything wrong; writes never throw. A write that hits the quota makes room by dropping
// the oldest remote-screen pictures, so settings and history are never lost to them.
const PREFIX = "brellix.";
const PICTURES = "history.desktops";

function store() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // storage refused to this origin
  }
}

export function read(key, fallback, check) {
  try {
    const text = store()?.getItem(PREFIX + key);
    if (text == null) return fallback;
    const value = JSON.parse(text);
    return check && !check(value) ? fallback : value;
  } catch {
    return fallback;
  }
}

const isQuota = (e) =>
  e?.name === "QuotaExceededError" || e?.name === "NS_ERROR_DOM_QUOTA_REACHED" ||
  e?.code === 22 || e?.code === 1014;

function setRaw(name, text) {
  try {
    store().setItem(name, text);
    return true;
  } catch (e) {
    return isQuota(e) ? "full" : false;
  }
}

// Drops the oldest picture; false when none is left to drop.
function dropOldestPicture() {
  const pictures = read(PICTURES, null, (v) => v && typeof v === "object" && !Array.isArray(v));
  const keys = pictures ? Object.keys(pictures) : [];
  if (!keys.length) return false;
  const at = (k) => Date.parse(pictures[k]?.at) || 0;
  const oldest = keys.reduce((a, b) => (at(b) < at(a) ? b : a));
  delete pictures[oldest];
  try {
    const s = store();
    if (keys.length === 1) s.removeItem(PREFIX + PICTURES);
    else s.setItem(PREFIX + PICTURES, JSON.stringify(pictures));
  } catch {
    // Shrinking a value can still fail on some engines: remove the key whole.
    try {
      store().removeItem(PREFIX + PICTURES);
    } catch {
      return false;
    }
  }
  return true;
}

// Stores `value` as JSON; true when it was stored.
export function write(key, value) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  if (text === undefined || !store()) return false;
  let result = setRaw(PREFIX + key, text);
  if (result !== "full") return result === true;
  if (key === PICTURES) {
    // An engine may count the old value with the new one while it replaces it, so a store filled
    // by many pictures could never shrink: the new value (already bounded) goes in alone, and the
    // old one back when even that does not fit.
    let old = null;
    try {
      old = store().getItem(PREFIX + key);
    } catch {
      // unreadable: nothing to put back
    }
    remove(key);
    if (setRaw(PREFIX + key, text) === true) return true;
    if (old !== null) setRaw(PREFIX + key, old);
    return false;
  }
  while (result === "full" && dropOldestPicture()) result = setRaw(PREFIX + key, text);
  return result === true;
}

export function remove(key) {
  try {
    store()?.removeItem(PREFIX + key);
  } catch {
    // nothing to do: the key stays, reads still check it
  }
}

// Keys that earlier versions wrote and nothing reads any more.
export function dropOldKeys() {
  remove("history.screens");
}

// Computers that always connect through the relay: a plain JSON list outside the prefix.
const RELAY = "halvane.relay";
export function readRelay() {
  try {
    const list = JSON.parse(store()?.getItem(RELAY) ?? "[]");
    return Array.isArray(list) ? list.filter((id) => typeof id === "string") : [];
  } catch {
    return [];
  }
}
export function writeRelay(ids) {
  return setRaw(RELAY, JSON.stringify([...ids])) === true;
}

// Until when the two-factor reminder is put off for an account.
const totpKey = (email) => `brellix:totp-later:${encodeURIComponent(String(email).trim().toLowerCase())}`;
export const TOTP_EVENT = "brellix-totp-reminder";
export function readTotpLater(email) {
  try {
    const ms = Number(store()?.getItem(totpKey(email)));
    return Number.isFinite(ms) && ms > 0 ? ms : 0;
  } catch {
    return 0;
  }
}
export function postponeTotp(email, now = Date.now()) {
  const until = now + 7 * 24 * 3600 * 1000;
  const ok = setRaw(totpKey(email), String(until)) === true;
  globalThis.dispatchEvent?.(new Event(TOTP_EVENT));
  return ok;
}
