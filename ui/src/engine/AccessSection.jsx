// The settings page's access section: requests, AI agents and the permanent password row. The
// switches show the host status, not the click: they change when "engine-host" reports the value.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { hostOps, useHostStatus } from "./useHostStatus.js";
import { UnattendedDialog } from "./UnattendedDialog.jsx";
import { FailedHostBox } from "./HostBits.jsx";
import { DeviceGrantsSection } from "./DeviceGrantsSection.jsx";

function Switch({ label, body, checked, onChange, testId }) {
  return (
    <label className="setting">
      <input type="checkbox" role="switch" checked={checked} data-testid={testId}
        onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
      <small>{body}</small>
    </label>
  );
}

export function AccessSection() {
  const t = useT();
  const { status, supported } = useHostStatus();
  const [dialog, setDialog] = useState(false);
  if (supported === false) return null;
  const quiet = (p) => p.catch(() => {});
  return (
    <>
      <h2>{t("settings.access")}</h2>
      <p>{t("settings.access.body")}</p>
      {!status ? <p>{t("common.loading")}</p> : status.failed ? <FailedHostBox status={status} /> : <>
        <Switch label={t("settings.ways.request")} checked={status.accept_requests === true} testId="settings-requests"
          body={t(status.accept_requests ? "settings.ways.request.body" : "settings.ways.request.off")}
          onChange={(on) => quiet(hostOps.setAcceptRequests(on))} />
        <Switch label={t("settings.ways.agents")} checked={status.allow_agents !== false} testId="settings-agents"
          body={t("settings.ways.agents.body")} onChange={(on) => quiet(hostOps.setAllowAgents(on))} />
        <div className="setting">
          <span>{t("settings.ways.unattended")}</span>
          <small>{t("settings.ways.unattended.body")}</small>
          <span data-testid="settings-unattended-badge">
            {t(status.incoming_mode === "unattended" ? "settings.ways.unattended.on" : "settings.ways.unattended.off")}
          </span>
          <button type="button" data-testid="settings-unattended" onClick={() => setDialog(true)}>
            {t("settings.access.configure")}
          </button>
        </div>
        <DeviceGrantsSection status={status} />
      </>}
      <UnattendedDialog open={dialog} onClose={() => setDialog(false)} />
    </>
  );
}
