// The agent edition's page: one narrow panel; quitting is asked of the user first.
import { useEffect, useState } from "react";
import { SettingsProvider } from "../settings/SettingsProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { log, onTray, quit } from "../shell/helpers.js";
import { Dialog } from "../services/Dialog.jsx";
import { Toaster } from "../services/toast.jsx";
import { TitleStrip } from "./TitleStrip.jsx";
import { useShellTexts } from "./useShellTexts.js";

function AgentPanel() {
  const t = useT();
  const [confirming, setConfirming] = useState(false);
  useShellTexts("agent.title");
  useEffect(() => onTray("quit-request", () => setConfirming(true)), []);
  return (
    <div className="agent-panel" data-testid="agent-panel">
      <TitleStrip />
      <h1>{t("agent.title")}</h1>
      <Dialog open={confirming} testId="agent-quit" title={t("agent.quit.title")}
        description={t("agent.quit.text")} closeLabel={t("common.cancel")}
        onDismiss={() => setConfirming(false)}
        footer={
          <button type="button" data-testid="agent-quit-confirm"
            onClick={() => quit().catch((e) => log(`quit failed: ${e}`))}>
            {t("agent.quit.confirm")}
          </button>
        } />
      <Toaster />
    </div>
  );
}

export default function AgentApp() {
  return (
    <SettingsProvider>
      <AgentPanel />
    </SettingsProvider>
  );
}
