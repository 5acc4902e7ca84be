// The one-time help page: the code with its expiry and state, a new code, the report after the
// session, the session's missing rights, and the way out to the sign-in screen.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke, listen } from "../shell/native.js";
import { copyText } from "../services/system.js";
import { Dialog } from "../services/Dialog.jsx";
import { groupDigits } from "../app/shellTexts.js";
import { displayedState, isExpired, reportFits } from "./helpState.js";
import { createHelpSession } from "./helpSession.js";
import { FraudWarning } from "./HostBits.jsx";
import "./engine.css";
import { formatTimeLeft, useNow } from "../auth/blocks.jsx";

export const helpSession = createHelpSession({ call: invoke, listen });

const CLAIMS = ["bank", "government", "police", "operator", "support", "other"];

function ReportDialog({ s }) {
  const t = useT();
  const locked = s.sent !== null;
  const report = s.sent ?? s.edited;
  const sending = s.busy === "report";
  return (
    <Dialog open={s.reportOpen} title={t("security.report")} testId="help-report"
      onDismiss={() => !sending && helpSession.openReport(false)} closeLabel={t("common.cancel")}
      footer={<button type="button" data-testid="help-report-send" disabled={sending || !reportFits(report.details)}
        onClick={() => helpSession.sendReport()}>
        {t(locked ? "common.retry" : "guest.sendReport")}
      </button>}>
      <label>
        <span>{t("report.claimed")}</span>
        <select value={report.claimed ?? ""} disabled={locked} data-testid="help-report-claimed"
          onChange={(e) => helpSession.edit({ claimed: e.target.value || null })}>
          <option value="">—</option>
          {CLAIMS.map((c) => <option key={c} value={c}>{t(`report.claimed.${c}`)}</option>)}
        </select>
      </label>
      <label>
        <span>{t("guest.reportDetails")}</span>
        <textarea value={report.details ?? ""} maxLength={2000} disabled={locked} data-testid="help-report-details"
          onChange={(e) => helpSession.edit({ details: e.target.value })} />
      </label>
      {s.reportError && <p role="alert" data-testid="help-report-error">{t("guest.reportError")}</p>}
    </Dialog>
  );
}

// onSignIn: shows the sign-in screen once the code is ended.
export function HelpPage({ onSignIn }) {
  const t = useT();
  const s = useSyncExternalStore(helpSession.store.subscribe, helpSession.store.get);
  const [version, setVersion] = useState(null);
  useEffect(() => {
    helpSession.open();
    invoke("plugin:app|version").then(setVersion, () => {});
  }, []);
  const status = s.status;
  const waiting = status?.state === "inviting" || status?.state === "claimed";
  const now = useNow(waiting);
  const expired = isExpired(status, now);
  const line = displayedState({ status, busy: s.busy, error: s.error, now });
  const ended = status?.state === "ended";
  const showCode = waiting && !expired && typeof status.code === "string";
  const helper = status?.helper?.email ?? null;
  const after = ended || expired;
  const host = s.host;
  const missing = host?.permissions?.screen_recording === false ? ["screen_recording", "thisComputer.noPermission"]
    : host?.permissions && host.permissions.accessibility === false ? ["accessibility", "thisComputer.noControl"] : null;
  const signIn = async () => {
    if (await helpSession.signIn()) {
      helpSession.close();
      onSignIn();
    }
  };
  const reportLabel = status?.report_sent ? "security.report_sent"
    : status?.report_pending || s.sent ? "common.retry" : "security.report";

  return (
    <div className="help-page" data-testid="help-page">
      <aside className="help-sidebar">
        <h2>{t("guest.title")}</h2>
        <p>{t(after ? "guest.againBody" : "guest.intro")}</p>
        <section className="card" data-testid="help-card">
          <h3>{t(ended ? "guest.last" : "guest.code")}</h3>
          {showCode && <>
            <p className="code" data-testid="help-code">{groupDigits(status.code)}</p>
            <button type="button" data-testid="help-copy" onClick={() => copyText(groupDigits(status.code))}>
              {t("guest.copy")}
            </button>
          </>}
          <p data-testid="help-state">{t(line)}</p>
          {showCode && typeof status.expires_at === "number" && <>
            <p data-testid="help-expires">{t("guest.expires", { time: formatTimeLeft(status.expires_at * 1000 - now) })}</p>
            <p>{t("guest.consent")}</p>
          </>}
          {helper && <p data-testid="help-helper">{helper}</p>}
          {ended && !expired && <p>{t("guest.closed")}</p>}
          {helper && after && status.report_available === false && !status.report_sent && <p>{t("guest.reportExpired")}</p>}
        </section>
        {missing && (
          <p role="alert" data-testid="help-permission">
            {t(missing[1])}{" "}
            <button type="button" onClick={() => invoke("engine_ask_permission", { kind: missing[0] }).catch(() => {})}>
              {t("thisComputer.fix")}
            </button>
          </p>
        )}
        {(after || s.error) && (
          <button type="button" data-testid="help-new" disabled={Boolean(s.busy)} onClick={() => helpSession.newCode()}>
            {t("guest.new")}
          </button>
        )}
        {after && helper && status.report_available === true && (
          <button type="button" data-testid="help-report-open" disabled={status.report_sent === true}
            onClick={() => helpSession.openReport(true)}>
            {t(reportLabel)}
          </button>
        )}
        <FraudWarning />
        <button type="button" className="link" data-testid="help-sign-in" disabled={s.busy === "ending"} onClick={signIn}>
          {t("guest.signIn")}
        </button>
        {version && <p className="version">{t("app.version", { version })}</p>}
      </aside>
      <ReportDialog s={s} />
    </div>
  );
}
