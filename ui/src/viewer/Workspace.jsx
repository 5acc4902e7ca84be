// The main window's home and session tabs: the tab strip, then the home page (connect box and this
// computer) or the session in front; the steps display floats while a session tab is in front.
import { useSyncExternalStore } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { navigation } from "../services/settingsPage.jsx";
import { ComputersPage } from "./ComputersPage.jsx";
import { ComputersOverlays } from "./ComputersOverlays.jsx";
import { MyComputers } from "./MyComputers.jsx";
import { ThisComputerCard } from "../engine/ThisComputerCard.jsx";
import { openRestore } from "./computersUi.js";
import { ConnectBox } from "./ConnectBox.jsx";
import { PasswordPrompt } from "./PasswordPrompt.jsx";
import { OverlaysReporter, SessionScreen, TabStrip } from "./SessionScreen.jsx";
import { StepsDisplay } from "./StepsDisplay.jsx";
import { FullScreenController } from "./FullScreenPill.jsx";
import { useConnection, useSessions } from "./ViewerProvider.jsx";
import "./viewer.css";

function Home() {
  const t = useT();
  return (
    <div className="home" data-testid="home">
      <h1>{t("app.name")}</h1>
      <ConnectBox />
      <MyComputers />
      <ThisComputerCard onRestore={openRestore} />
    </div>
  );
}

export function Workspace() {
  const s = useSessions();
  const conn = useConnection();
  const nav = useSyncExternalStore(navigation.subscribe, navigation.get);
  const front = s.sessions.find((x) => x.id === s.active) ?? null;
  const elsewhere = front !== null || nav.tab === "computers";
  const stepsShown = conn.visible && (conn.steps.outcome !== "failed" || conn.failureOnSurface);
  return (
    <div className="workspace">
      {!s.immersive && <TabStrip />}
      <FullScreenController />
      {front ? <SessionScreen key={front.id} x={front} /> : nav.tab === "computers" ? <ComputersPage /> : <Home />}
      {elsewhere && stepsShown && <StepsDisplay floating />}
      <PasswordPrompt />
      <ComputersOverlays />
      <OverlaysReporter />
    </div>
  );
}
