// The two-factor reminder's time per account in web storage, and the event that makes an open
// reminder read it again.
import { reminderKey } from "./text.js";

export const REMINDER_EVENT = "brellix-totp-reminder";
export const REMINDER_DELAY_MS = 604_800_000;

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The stored time, or null when missing, unreadable or not a decimal number.
export function readReminder(email) {
  try {
    const text = storage()?.getItem(reminderKey(email));
    return text != null && /^\d+$/.test(text) ? Number(text) : null;
  } catch {
    return null;
  }
}

export function postponeReminder(email, now = Date.now()) {
  try {
    storage()?.setItem(reminderKey(email), String(now + REMINDER_DELAY_MS));
  } catch {
    // the reminder shows again sooner; nothing else is lost
  }
  globalThis.window?.dispatchEvent(new Event(REMINDER_EVENT));
}

export const reminderDue = (email, now = Date.now()) => {
  const at = readReminder(email);
  return at === null || at <= now;
};
