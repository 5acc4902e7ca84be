// The account screens' routes in the main window.
import { openSettings } from "../services/settingsPage.jsx";
import { showPage } from "../services/layout.jsx";

export const go = (route) => (route === "settings" ? openSettings() : showPage(route));
