// The this-computer panel at the foot of the sidebar: the grouped address with the rotation ring,
// the status line, the missing permission with its fix, the incoming mode (which opens the
// unattended dialog) and the fraud warning.
import { useEffect, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { copyText } from "../services/system.js";
import { groupDigits } from "../app/shellTexts.js";
import { useHostStatus } from "./useHostStatus.js";
import { UnattendedDialog } from "./UnattendedDialog.jsx";
import { FraudWarning, PermissionFix, RotationRing, ShowLog } from "./HostBits.jsx";
import "./engine.css";
import { missingPermission, statusLine } from "./hostFacts.js";

const COPIED_MS = 1500;

export function ThisComputerPanel() {
  const t = useT();
  const { status, supported } = useHostStatus();
  const [dialog, setDialog] = useState(false);
  const [copied, setCopied] = useState(0);
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(0), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  if (supported === null || (supported && !status)) return <div className="this-computer" data-testid="this-computer-panel" />;
  if (!supported)
    return (
      <div className="this-computer" data-testid="this-computer-panel">
        <h3>{t("thisComputer.title")}</h3>
        <p>{t("thisComputer.noEngine")}</p>
      </div>
    );
  const digits = (status.address ?? "").replace(/\D/g, "");
  // A failed copy shows nothing: the copied state only follows a copy that got there.
  const copy = async () => {
    if (await copyText(digits)) setCopied((n) => n + 1);
  };
  const [lineId, lineArgs] = statusLine(status);
  return (
    <div className="this-computer" data-testid="this-computer-panel">
      <h3>{t("thisComputer.title")}</h3>
      {digits && (
        <p className="address">
          <span key={digits} className="digits" data-testid="this-computer-address">{groupDigits(digits)}</span>
          {status.address_mode === "rotating" && <RotationRing rotatesAt={status.address_rotates_at} />}
        </p>
      )}
      {digits && (
        <button type="button" onClick={copy} data-testid="this-computer-copy">
          {copied ? t("thisComputer.copied") : t("thisComputer.copy")}
        </button>
      )}
      {missingPermission(status) ? <PermissionFix status={status} /> : (
        <p data-testid="this-computer-status">
          {t(lineId, lineArgs)}
          {status.failed && <ShowLog />}
        </p>
      )}
      <button type="button" className="link" data-testid="this-computer-mode" onClick={() => setDialog(true)}>
        {t("common.labelValue", { label: t("thisComputer.mode.label"),
          value: t(status.incoming_mode === "unattended" ? "thisComputer.mode.unattended" : "thisComputer.mode.onRequest") })}
      </button>
      <FraudWarning />
      <UnattendedDialog open={dialog} onClose={() => setDialog(false)} />
    </div>
  );
}
