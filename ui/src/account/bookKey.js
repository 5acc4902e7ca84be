// Which recovery dialog is open, shared by the locked-book card and its dialog.
import { createStore } from "../services/store.js";

export const recoveryOpen = createStore(false);
export const openRecovery = () => recoveryOpen.set(true);
export const closeRecovery = () => recoveryOpen.set(false);

// The product site's help page about approving a new device.
export const NEW_DEVICE_HELP = "https://halvane.app/help/new-device";
