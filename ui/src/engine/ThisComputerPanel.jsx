// The this-computer panel at the foot of the sidebar: the grouped address, the status line, the
// missing permission with its fix, the incoming mode (which opens the unattended dialog) and the
// fraud warning. On Linux only screen recording can be missing (XTest gives control).
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";
import { copyText } from "../services/system.js";
import { toast } from "../services/toast.jsx";
import { groupDigits } from "../app/shellTexts.js";
import { hostOps, refetchHostStatus, useHostStatus } from "./useHostStatus.js";
import { UnattendedDialog } from "./UnattendedDialog.jsx";

export function ThisComputerPanel() {
  const t = useT();
  const { status, supported } = useHostStatus();
  const [dialog, setDialog] = useState(false);
  const [copied, setCopied] = useState(false);
  if (supported === null || (supported && !status)) return <div className="this-computer" data-testid="this-computer-panel" />;
  if (!supported)
    return (
      <div className="this-computer" data-testid="this-computer-panel">
        <h3>{t("thisComputer.title")}</h3>
        <p>{t("thisComputer.noEngine")}</p>
      </div>
    );
  const digits = (status.address ?? "").replace(/\D/g, "");
  const missing = status.permissions?.screen_recording === false;
  const fix = () =>
    hostOps.askPermission("screen_recording").then(() => refetchHostStatus(),
      () => toast({ title: t("thisComputer.fix"), description: t("thisComputer.fixHintLinux") }));
  const copy = () =>
    copyText(digits).then(() => {
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    }, () => {});
  let line = t("thisComputer.offline");
  if (status.failed) line = t("thisComputer.failed");
  else if (status.online && status.region && status.rtt_ms != null)
    line = t("thisComputer.online", { region: status.region, ms: status.rtt_ms });
  else if (status.online) line = t("thisComputer.onlineShort");
  return (
    <div className="this-computer" data-testid="this-computer-panel">
      <h3>{t("thisComputer.title")}</h3>
      {digits && <p className="address" data-testid="this-computer-address">{groupDigits(digits)}</p>}
      {digits && (
        <button type="button" onClick={copy} data-testid="this-computer-copy">
          {copied ? t("thisComputer.copied") : t("thisComputer.copy")}
        </button>
      )}
      {missing ? (
        <p role="alert" data-testid="this-computer-warning">
          {t("thisComputer.noPermissionLinux")}
          <button type="button" onClick={fix} data-testid="this-computer-fix">{t("thisComputer.fix")}</button>
        </p>
      ) : (
        <p data-testid="this-computer-status">
          {line}
          {status.failed && (
            <button type="button" onClick={() => invoke("engine_reveal_log").catch(() => {})}>
              {t("thisComputer.showLog")}
            </button>
          )}
        </p>
      )}
      <button type="button" className="link" data-testid="this-computer-mode" onClick={() => setDialog(true)}>
        {t("common.labelValue", { label: t("thisComputer.mode.label"),
          value: t(status.incoming_mode === "unattended" ? "thisComputer.mode.unattended" : "thisComputer.mode.onRequest") })}
      </button>
      <p className="scam">{t("thisComputer.scamLine")}</p>
      <UnattendedDialog open={dialog} onClose={() => setDialog(false)} />
    </div>
  );
}
