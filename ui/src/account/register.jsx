// The account screens' parts of the signed-in layout: the pages, the bell and the menu in the top
// bar, the device banners, and the prompt and key dialogs on every page.
import { registerBanner, registerGlobal, registerPage, registerTopBarItem } from "../services/layout.jsx";
import { AccountMenu } from "./AccountMenu.jsx";
import { AccountPage } from "./AccountPage.jsx";
import { DevicesPage } from "./DevicesPage.jsx";
import { SecurityLogPage } from "./SecurityLogPage.jsx";
import { NotificationsBell } from "./NotificationsBell.jsx";
import { DeviceBanners, DevicePrompt } from "./DevicePrompt.jsx";
import { RecoveryDialog } from "./RecoveryDialog.jsx";
import { HandoffDialog } from "./HandoffDialog.jsx";
import { FeedbackDialog } from "./FeedbackDialog.jsx";
import { AccountRefresh } from "./queries.js";
import "./account.css";

export { LockedBookCard } from "./LockedBookCard.jsx";
export { recordSecurityEvent } from "./securityEvents.js";

export function registerAccountScreens() {
  registerPage({ id: "account", Component: AccountPage });
  registerPage({ id: "devices", Component: DevicesPage });
  registerPage({ id: "security-log", Component: SecurityLogPage, label: "nav.securityLog" });
  registerTopBarItem(NotificationsBell);
  registerTopBarItem(AccountMenu);
  registerBanner(DeviceBanners);
  for (const G of [AccountRefresh, DevicePrompt, RecoveryDialog, HandoffDialog, FeedbackDialog]) registerGlobal(G);
}
