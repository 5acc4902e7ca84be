// The account's parts of the signed-in layout: the keyring notice first in the banner area, the
// two-factor reminder, the account row in the top bar, and the dialogs.
import { registerBanner, registerGlobal, registerTopBarItem } from "../services/layout.jsx";
import { KeyringNotice } from "./KeyringNotice.jsx";
import { ReminderBanner } from "./ReminderBanner.jsx";
import { AccountRow } from "./AccountRow.jsx";
import { SecurityDialogs } from "./SecurityDialogs.jsx";
import { OptionalCanvas } from "./Canvas.jsx";
import { useAccountQuery } from "./security.js";

function KeyringBanner() {
  const account = useAccountQuery();
  return <KeyringNotice error={account.error} />;
}

export function registerAccountParts() {
  registerBanner(KeyringBanner);
  registerBanner(ReminderBanner);
  registerTopBarItem(AccountRow);
  registerGlobal(SecurityDialogs);
  registerGlobal(OptionalCanvas);
}
