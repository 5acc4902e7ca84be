// The updates' parts of the main window: the families, the settings section, the mandatory
// banner, the service banners and the side bar's version.
import "./family.js";
import { registerBanner, registerSidebarFoot } from "../services/layout.jsx";
import { registerSection } from "../services/settingsPage.jsx";
import { UpdatesSection } from "./UpdatesSection.jsx";
import { MandatoryBanner } from "./MandatoryBanner.jsx";
import { VersionLabel } from "./VersionLabel.jsx";
import { ServiceBanners } from "../status/ServiceBanners.jsx";

export { UpdateProvider } from "./UpdateProvider.jsx";
export { useRestartedNotice } from "./restarted.js";

export function registerUpdateParts() {
  registerSection({ id: "updates", order: 30, Component: UpdatesSection });
  registerBanner(MandatoryBanner);
  registerBanner(ServiceBanners);
  registerSidebarFoot(VersionLabel);
}
