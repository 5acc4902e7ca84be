// The single page of every window: boot steps, then the root for the window it runs in.
import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { I18nProvider } from "./i18n/I18nProvider.jsx";
import { activateChoice } from "./i18n/i18n.js";
import { readChoice } from "./i18n/locale.js";
import { inShell } from "./shell/native.js";
import { installLogBridge } from "./shell/logBridge.js";
import { suppressContextMenu, trackInputMode } from "./shell/tracking.js";
import { dropOldKeys, read } from "./shell/storage.js";
import { chooseRoot } from "./app/roots.js";
import MainApp from "./app/MainApp.jsx";

const PillApp = lazy(() => import("./app/PillApp.jsx"));
const IncomingWindowApp = lazy(() => import("./app/IncomingWindowApp.jsx"));
const AgentApp = lazy(() => import("./app/AgentApp.jsx"));

function start() {
  if (window.__BRELLIX_OLD_ENGINE__) return;
  if (inShell()) installLogBridge();
  trackInputMode();
  if (inShell()) suppressContextMenu();
  dropOldKeys();
  // The small windows take the language once, when they load.
  activateChoice(readChoice(read("locale", "system")));

  const which = chooseRoot();
  if (!which) return;
  document.documentElement.dataset.view = which;
  const view = {
    pill: () => <PillApp data={window.__BRELLIX_PILL__} />,
    incoming: () => <IncomingWindowApp data={window.__BRELLIX_INCOMING__} />,
    agent: () => <AgentApp />,
    main: () => <MainApp />,
  }[which]();
  createRoot(document.getElementById("root")).render(
    <StrictMode>
      <I18nProvider>
        <Suspense fallback={null}>{view}</Suspense>
      </I18nProvider>
    </StrictMode>,
  );
}

start();
