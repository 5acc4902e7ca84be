// What other screens use of the account's security actions: which dialog is open, sign-out, and
// the account read they all share.
import { useSyncExternalStore } from "react";
import { createStore } from "../services/store.js";
import { invalidate } from "../services/query.js";
import { toast } from "../services/toast.jsx";
import { current } from "../i18n/i18n.js";
import { auth, api } from "./auth.js";
import { session, useAccount } from "./account.js";
import { resetBook } from "../book/index.js";

// {kind: "setup" | "removal" | "password" | "delete", account} or null.
export const dialogs = createStore(null);

export function openSecurityDialog(kind) {
  const account = session();
  if (!account) return;
  const which = kind === "totp" ? (account.totp_enabled !== false ? "removal" : "setup") : kind;
  if (["setup", "removal", "password", "delete"].includes(which)) dialogs.set({ kind: which, account, serial: Date.now() });
}
export const closeSecurityDialog = () => dialogs.set(null);

export function useSecurityDialogs() {
  const open = useSyncExternalStore(dialogs.subscribe, dialogs.get);
  return { open: openSecurityDialog, close: closeSecurityDialog, current: open };
}

// Signs out, reads every query again and says so; false when the command failed.
export async function signOut() {
  let done = true;
  try {
    await auth().signOut();
  } catch {
    done = false;
  }
  // The next account's book opens from the start, never over this one's.
  await resetBook();
  await invalidate([]);
  if (done) toast({ title: current().t("auth.signedOut") });
  return done;
}

export const useAccountQuery = () => useAccount(api.me);
