// Answering a waiting device and removing one: the lists change at once, are read again when the
// call settles, and a toast tells the outcome.
import { createStore } from "../services/store.js";
import { getQueryData, invalidate, setQueryData } from "../services/query.js";
import { toast } from "../services/toast.jsx";
import { current } from "../i18n/i18n.js";
import { openSecurityDialog } from "../auth/security.js";
import { answerOutcome } from "./logic.js";
import { DEVICES_KEY, LOG_KEY, PENDING_KEY } from "./queries.js";

// Requests the user closed without answering, for the life of the page.
export const putAside = createStore(new Set());
export const setAside = (id) => putAside.set((s) => new Set(s).add(id));

const REVOKED_SHOWN_MS = 10_000;
const without = (key, id) => {
  if (Array.isArray(getQueryData(key))) setQueryData(key, (list) => list.filter((d) => d.id !== id));
};

export function showOutcome(outcome, device) {
  const t = current().t;
  if (outcome === "revoked")
    return toast({ title: t("banner.newDevice.revoked", { device }), description: t("banner.newDevice.revoked.body"),
      duration: REVOKED_SHOWN_MS,
      action: { label: t("banner.newDevice.password"), onClick: () => openSecurityDialog("password") } });
  const ids = { allowed: "banner.device.allowed", changed: "banner.device.changed", answered: "banner.device.answered",
    failed: "banner.device.failed" };
  return toast({ title: t(ids[outcome], { device }) });
}

// from: "prompt" (the dialog or a banner) or "page" (the devices page).
export async function answer(ops, device, allow, from) {
  without(PENDING_KEY, device.id);
  let reply = null;
  try {
    reply = await ops.answerDevice(device.id, device.code, allow);
  } catch {
    reply = null;
  }
  invalidate(PENDING_KEY).catch(() => {});
  invalidate(DEVICES_KEY).catch(() => {});
  const outcome = answerOutcome(reply, allow, from);
  showOutcome(outcome, device.name);
  return outcome;
}

export async function remove(ops, device) {
  without(DEVICES_KEY, device.id);
  let ok = false;
  try {
    ok = (await ops.removeDevice(device.id))?.ok === true;
  } catch {
    ok = false;
  }
  for (const key of [DEVICES_KEY, PENDING_KEY, LOG_KEY]) invalidate(key).catch(() => {});
  const t = current().t;
  toast({ title: ok ? t("devices.removed", { device: device.name }) : t("devices.remove.failed") });
  return ok;
}
