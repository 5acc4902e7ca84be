// The request card's rules that need no screen: the rights it starts with and how they link, the
// time left, the account's age and who the card must be careful about.
import { groupDigits } from "../app/shellTexts.js";

export const RIGHTS = ["view", "input", "clipboard", "files"];
export const ROLES = ["bank", "government", "police", "operator", "support", "other"];

const groupsOf = (request) => (Array.isArray(request.linked_perms) ? request.linked_perms.filter(Array.isArray) : []);

// "view", the requested rights, then every linked group that shares one with them, whole.
export function initialRights(request) {
  const chosen = new Set(["view", ...(Array.isArray(request.requested_perms) ? request.requested_perms : [])]);
  for (const group of groupsOf(request)) if (group.some((r) => chosen.has(r))) group.forEach((r) => chosen.add(r));
  return RIGHTS.filter((r) => chosen.has(r));
}

// Turning a right on or off turns its whole group with it.
export function toggleRight(chosen, right, on, request) {
  const group = groupsOf(request).find((g) => g.includes(right)) ?? [right];
  const next = new Set(chosen);
  for (const r of group) if (r !== "view") on ? next.add(r) : next.delete(r);
  return RIGHTS.filter((r) => next.has(r));
}

// Clipboard and files travel together when one group holds both.
export const exchangeLinked = (request) =>
  groupsOf(request).some((g) => g.includes("clipboard") && g.includes("files"));

export const cautious = (request) =>
  Boolean(request.temporary || request.first_contact || request.complaints || !request.viewer_name);

// Milliseconds left; the full time while the request waits for its first showing without a deadline.
export function remainingMs(request, receivedAt, now = Date.now()) {
  const timeout = Number.isFinite(request.timeout_s) ? request.timeout_s * 1000 : 0;
  const deadline = Number.isFinite(request.deadline_at) ? request.deadline_at : null;
  if (request.awaiting_show && deadline === null) return timeout;
  const end = deadline ?? (receivedAt ?? now) + timeout;
  return Math.max(0, end - now);
}

export function countdown(ms) {
  const seconds = Math.ceil(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// [message id, values] of the account's age, or null when unknown.
export function accountAge(days) {
  if (!Number.isInteger(days) || days < 0) return null;
  if (days < 31) return ["incoming.newAccount", { days }];
  if (days < 365) return ["incoming.ageMonths", { count: Math.floor(days / 30) }];
  return ["incoming.ageYears", { count: Math.floor(days / 365) }];
}

// Digit groups of up to three, separated by spaces.
export const spacedAddress = (address) => groupDigits(String(address).replace(/\D/g, ""));

export const splitCode = (sas) => (typeof sas === "string" && sas.length > 3 ? `${sas.slice(0, 3)} ${sas.slice(3)}` : sas ?? "");
