// The main window: settings, adapters, the menu and tray events, and the signed-in layout.
import { useEffect, useRef, useState } from "react";
import { SettingsProvider } from "../settings/SettingsProvider.jsx";
import { AdaptersProvider } from "../shell/AdaptersProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { listen } from "../shell/native.js";
import { onMenu, onTray } from "../shell/helpers.js";
import { engineFacts, probe } from "../shell/probes.js";
import { toast, Toaster } from "../services/toast.jsx";
import { copyText } from "../services/system.js";
import { openSettings, registerSection } from "../services/settingsPage.jsx";
import { registerSidebarFoot, SignedInLayout } from "../services/layout.jsx";
import { AboutDialog } from "./AboutDialog.jsx";
import { GeneralSection } from "./GeneralSection.jsx";
import { AccessSection } from "../engine/AccessSection.jsx";
import { AddressSection, BlockedSection } from "../engine/AddressSection.jsx";
import { ThisComputerPanel } from "../engine/ThisComputerPanel.jsx";
import { TitleStrip } from "./TitleStrip.jsx";
import { useShellTexts } from "./useShellTexts.js";
import "../book/index.js";
import { useBookSettings } from "../book/useBookSettings.js";
import { useBookOpening } from "../book/useBookOpening.js";
import { groupDigits } from "./shellTexts.js";
import { registerAccountParts } from "../auth/register.jsx";
import { useAccountQuery } from "../auth/security.js";
import { RequiredCanvas } from "../auth/Canvas.jsx";
import { PillController } from "../pill/PillController.jsx";
import { IncomingDialog } from "../incoming/IncomingDialog.jsx";
import { registerUpdateParts, UpdateProvider, useRestartedNotice } from "../updates/index.js";
import { ViewerProvider } from "../viewer/ViewerProvider.jsx";
import { Workspace } from "../viewer/Workspace.jsx";
import { HelpPage } from "../engine/HelpPage.jsx";
import { useSignedOutRoot } from "../engine/useRootChoice.js";
import { useBlockSync } from "../engine/useBlockSync.js";
import { registerAccountScreens } from "../account/register.jsx";
import { AiSection } from "../ai/AiSection.jsx";
import { AgentCoordinator } from "../ai/AgentCoordinator.jsx";
import { useAgentCatalog } from "../ai/useAgentCatalog.js";
import { registerGlobal } from "../services/layout.jsx";

registerSection({ id: "general", order: 0, Component: GeneralSection });
registerAccountParts();
registerSection({ id: "access", order: 10, Component: AccessSection });
registerSection({ id: "address", order: 11, Component: AddressSection });
registerSection({ id: "blocked", order: 12, Component: BlockedSection });
registerSection({ id: "ai", order: 13, Component: AiSection });
registerGlobal(AgentCoordinator);
registerSidebarFoot(ThisComputerPanel);
registerUpdateParts();
registerAccountScreens();

// Whether the application has an account service; sign-in is required only then.
function useAccountService() {
  const [configured, setConfigured] = useState(false);
  useEffect(() => {
    let live = true;
    probe("auth_config").then((a) => live && setConfigured(a === true));
    return () => (live = false);
  }, []);
  return configured;
}

// This computer's address as the host last published it; nothing while the engine is absent.
function useHostAddress() {
  const address = useRef(null);
  useEffect(() => {
    let stop = null;
    let gone = false;
    engineFacts().then((facts) => {
      if (facts.host && !gone) stop = listen("engine-host", (status) => {
        address.current = typeof status?.address === "string" ? status.address : null;
      });
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  return address;
}

function MainWindow() {
  const t = useT();
  const latestT = useRef(t);
  latestT.current = t;
  const [about, setAbout] = useState(false);
  const address = useHostAddress();
  const configured = useAccountService();
  const account = useAccountQuery();
  const signedOut = account.data === null || (account.status === "error" && account.data === undefined);
  const root = useSignedOutRoot(configured && signedOut);
  useShellTexts();
  useRestartedNotice();
  useAgentCatalog();
  useBookSettings();
  useBookOpening(account.data?.id ?? null);
  useBlockSync();

  useEffect(() => {
    const stops = [
      onMenu("about", () => setAbout(true)),
      onMenu("settings", () => openSettings()),
      onTray("copy-address", async () => {
        const digits = (address.current ?? "").replace(/\D/g, "");
        if (!digits) return;
        if (await copyText(digits))
          toast({ title: latestT.current("thisComputer.addressCopied", { address: groupDigits(digits) }) });
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [address]);

  return (
    <div className="app-main">
      <TitleStrip />
      {!(configured && signedOut) ? <SignedInLayout home={<Workspace />} />
        : root.choice === "help" ? <HelpPage onSignIn={root.leaveHelp} />
        : root.choice === "sign-in" ? <RequiredCanvas accountError={account.error} /> : null}
      {/* Over the signed-in layout and the one-time help page alike. */}
      <IncomingDialog />
      <UpdateProvider />
      <PillController />
      <AboutDialog open={about} onDismiss={() => setAbout(false)} />
      <Toaster />
    </div>
  );
}

export default function MainApp() {
  return (
    <SettingsProvider>
      <AdaptersProvider>
        <ViewerProvider>
          <MainWindow />
        </ViewerProvider>
      </AdaptersProvider>
    </SettingsProvider>
  );
}
