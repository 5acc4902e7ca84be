// Pieces the this-computer panel, card, dialog and settings sections share: the rotation ring, the
// fraud warning, the permission fix and the failed-host box.
import { useEffect, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";
import { toast } from "../services/toast.jsx";
import { hostOps, refetchHostStatus } from "./useHostStatus.js";
import { ANTI_FRAUD_URL, fixHintId, missingPermission, permissionWarningId, rotationLeft,
  systemLabel } from "./hostFacts.js";

// A 60-second countdown to the address's next rotation.
export function RotationRing({ rotatesAt, label = "address.rotating" }) {
  const t = useT();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const left = rotationLeft(rotatesAt, now);
  const share = left === null ? 1 : left / 60;
  const r = 7;
  const length = 2 * Math.PI * r;
  return (
    <svg className="rotation-ring" width="18" height="18" viewBox="0 0 18 18" role="img"
      aria-label={t(label)} data-testid="rotation-ring" data-left={left === null ? "" : Math.round(left)}>
      <title>{t(label)}</title>
      <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeOpacity="0.25" strokeWidth="2" />
      <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeWidth="2"
        strokeDasharray={length} strokeDashoffset={length * (1 - share)} transform="rotate(-90 9 9)" />
    </svg>
  );
}

export function FraudWarning() {
  const t = useT();
  const more = () => invoke("plugin:opener|open_url", { url: ANTI_FRAUD_URL }).catch(() => {});
  return (
    <p className="scam" data-testid="scam-line">
      {t("thisComputer.scamLine")}{" "}
      <button type="button" className="link" onClick={more} data-testid="scam-more">{t("thisComputer.scamMore")}</button>
    </p>
  );
}

export function ShowLog() {
  const t = useT();
  return (
    <button type="button" className="link" data-testid="show-log"
      onClick={() => invoke("engine_reveal_log").catch(() => {})}>
      {t("thisComputer.showLog")}
    </button>
  );
}

// The missing right's warning and its fix; nothing when no right is missing. This build has no
// host permission dialog, so where the engine cannot be asked the fix is a hint.
export function PermissionFix({ status, system = systemLabel() }) {
  const t = useT();
  const kind = missingPermission(status, system);
  if (!kind) return null;
  const hint = () => toast({ title: t("thisComputer.fix"), description: t(fixHintId(system)) });
  const fix = () => {
    if (system !== "Linux") return hint();
    return hostOps.askPermission(kind).then(() => refetchHostStatus(), hint);
  };
  return (
    <p role="alert" className="warning" data-testid="permission-warning">
      {t(permissionWarningId(kind, system))}{" "}
      <button type="button" onClick={fix} data-testid="permission-fix">{t("thisComputer.fix")}</button>
    </p>
  );
}

// Shown instead of settings while the host failed to start.
export function FailedHostBox({ status, system = systemLabel() }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const text = system === "Linux" && status?.permissions?.screen_recording === false
    ? "thisComputer.noPermissionLinux" : "thisComputer.failed";
  const fix = async () => {
    setBusy(true);
    try {
      const kind = status?.permissions ? missingPermission(status, system) : "screen_recording";
      if (kind) await hostOps.askPermission(kind);
      await refetchHostStatus();
    } catch {
      toast({ title: t("thisComputer.fix"), description: t(system === "Linux" ? "thisComputer.fixHintLinux" : "thisComputer.failed") });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div role="alert" className="failed-host" data-testid="failed-host">
      <p>{t(text)}</p>
      <button type="button" onClick={fix} disabled={busy} data-testid="failed-host-fix">
        {busy ? t("common.loading") : t("thisComputer.fix")}
      </button>
    </div>
  );
}
