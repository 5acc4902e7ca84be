// The account's parts of the signed-in layout: the keyring notice first in the banner area, the
// two-factor reminder, and the dialogs (the account menu and page open them).
import { registerBanner, registerGlobal } from "../services/layout.jsx";
import { KeyringNotice } from "./KeyringNotice.jsx";
import { ReminderBanner } from "./ReminderBanner.jsx";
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
  registerGlobal(SecurityDialogs);
  registerGlobal(OptionalCanvas);
}
