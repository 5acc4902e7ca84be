// Small pure helpers of the sign-in and security screens: times left, the e-mail check, code
// digits, the authenticator secret's grouping and the reminder's storage key.

// Whole seconds rounded up, as m:ss; never below zero.
export function formatTimeLeft(ms) {
  const seconds = Math.max(0, Math.ceil((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// The check runs on the trimmed text; the address itself goes out as typed.
export const emailLooksValid = (text) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(String(text ?? "").trim());

export const CODE_LENGTH = 6;
export const codeDigits = (text) => String(text ?? "").replace(/\D/g, "").slice(0, CODE_LENGTH);

export const groupsOfFour = (secret) => (String(secret ?? "").match(/.{1,4}/g) ?? []).join(" ");

export const REMINDER_PREFIX = "brellix:totp-later:";
export const reminderKey = (email) => REMINDER_PREFIX + encodeURIComponent(String(email ?? "").trim().toLowerCase());

// The error ids the catalogs carry; any other code reads as the generic text.
export const KNOWN_ERRORS = ["invalid-credentials", "invalid-code", "rate-limited", "weak-password",
  "invalid-email", "consents-required", "expired", "unauthorized", "network", "unavailable", "conflict",
  "deferral-disabled", "totp-management-disabled"];

export const STORAGE_PREFIX = "Secure credential storage is unavailable:";
export const failureText = (e) => (typeof e === "string" ? e : String(e?.message ?? e ?? ""));
export const isStorageFailure = (e) => failureText(e).startsWith(STORAGE_PREFIX);
