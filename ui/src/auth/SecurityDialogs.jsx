// The open security dialog, if any; a dialog starts over when the account's e-mail changes.
import { useSyncExternalStore } from "react";
import { closeSecurityDialog, dialogs, useAccountQuery } from "./security.js";
import { TotpSetupDialog } from "./TotpSetupDialog.jsx";
import { TotpRemovalDialog } from "./TotpRemovalDialog.jsx";
import { PasswordDialog } from "./PasswordDialog.jsx";
import { DeleteDialog } from "./DeleteDialog.jsx";

const KINDS = { setup: TotpSetupDialog, removal: TotpRemovalDialog, password: PasswordDialog, delete: DeleteDialog };

export function SecurityDialogs() {
  const open = useSyncExternalStore(dialogs.subscribe, dialogs.get);
  const account = useAccountQuery();
  if (!open) return null;
  // A dialog whose own action signed the account out stays until it closes itself.
  const email = account.data?.email ?? open.account.email;
  const Kind = KINDS[open.kind];
  const current = email === open.account.email ? { ...open.account, ...account.data, email } : account.data;
  return <Kind key={`${open.serial}:${email}`} account={current} onClose={closeSecurityDialog} />;
}
