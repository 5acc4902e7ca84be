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

// Every way out of the account ends here: its book closes at once, so that its computers leave
// the screens and the agents' list, and the next account's book opens from the start, never over
// this one's. The promise settles when every query has been read again.
function leftAccount() {
  resetBook();
  return invalidate([]);
}

// Signs out, reads every query again and says so unless `quiet`; false when the command failed.
export async function signOut({ quiet = false } = {}) {
  let done = true;
  try {
    await auth().signOut();
  } catch {
    done = false;
  }
  await leftAccount();
  if (done && !quiet) toast({ title: current().t("auth.signedOut") });
  return done;
}

// Deletes the account for good; the reply as the account adapter gives it.
export async function deleteAccount(args) {
  const reply = await auth().deleteAccount(args);
  // The dialog tells the success without waiting for the signed-out page's reads.
  if (reply?.ok) leftAccount().catch(() => {});
  return reply;
}

export const useAccountQuery = () => useAccount(api.me);
