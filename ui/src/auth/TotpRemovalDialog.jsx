// Turning the authenticator off: offered only while a settled read of the account says it may be.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { auth, api } from "./auth.js";
import { markAccountFailed, session, useAccountReading } from "./account.js";
import { ErrorLine, PasswordField } from "./blocks.jsx";
import { factorReady, SecondFactor } from "./secondFactor.jsx";
import { postponeReminder } from "./reminder.js";
import { useDialogRun } from "./useDialogRun.js";
import { useAccountQuery } from "./security.js";

const FAILED_READ = "Account status could not be confirmed";
const removable = (me, email) => Boolean(me && me.email && me.email === email && me.totp_enabled === true &&
  me.can_disable_totp === true);

export function TotpRemovalDialog({ account, onClose }) {
  const t = useT();
  const email = account.email;
  const query = useAccountQuery();
  const reading = useAccountReading();
  const [unsupported, setUnsupported] = useState(false);
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [backup, setBackup] = useState(false);
  const [serial, setSerial] = useState(0);
  const r = useDialogRun(email);
  const accountAllows = Boolean(email) && account.totp_enabled === true && account.can_disable_totp === true;
  const supported = accountAllows && !unsupported;
  const settled = query.status === "ready" && !query.error && !reading;
  const available = supported && settled && removable(query.data, email);
  const ready = available && password !== "" && factorReady(code, backup) && !r.busy;

  const submit = (e) => {
    e.preventDefault();
    if (!ready || !removable(session(), email)) return;
    const args = { password, code, backup };
    setPassword("");
    setCode("");
    setSerial((n) => n + 1);
    r.run(() => auth().disableTotp(args), async (reply) => {
      if (!reply.ok && ["unavailable", "totp-management-disabled"].includes(reply.error)) setUnsupported(true);
      let me;
      try {
        me = await api.me();
      } catch {
        markAccountFailed(FAILED_READ, api.me);
        return r.setError("network");
      }
      if (!me || me.email !== email) {
        markAccountFailed(FAILED_READ, api.me);
        return r.setError("unauthorized");
      }
      if (me.can_disable_totp !== true) setUnsupported(true);
      if (me.totp_enabled === false) {
        postponeReminder(email);
        r.setError(null);
        onClose();
      } else if (reply.ok) r.setError("conflict");
    });
  };
  const cancel = () => !r.busy && onClose();
  const texts = { "invalid-credentials": t("deleteAccount.error.password"),
    "totp-management-disabled": t("auth.error.totp-management-disabled") };

  return (
    <Dialog open title={t("auth.disable.title")} description={t("auth.disable.body")} onDismiss={cancel}
      closeLabel={t("common.cancel")} testId="totp-removal-dialog"
      footer={supported ? <button type="submit" form="totp-removal" className="danger" disabled={!ready}
        data-testid="removal-submit">{t("auth.disable.submit")}</button> : null}>
      {supported && (
        <form id="totp-removal" onSubmit={submit}>
          {!available && (
            <div className="muted" data-testid="removal-status">
              {query.error && !reading ? t("auth.disable.unknown") : t("common.loading")}
              {query.error && (
                <button type="button" disabled={r.busy || reading} onClick={() => query.refetch()}
                  data-testid="removal-refresh">{t("auth.disable.refresh")}</button>
              )}
            </div>
          )}
          <PasswordField value={password} onChange={setPassword} readOnly={r.busy || !available} />
          <SecondFactor code={code} setCode={setCode} backup={backup} setBackup={setBackup} shake={r.shake} serial={serial}
            readOnly={r.busy || !available} canToggle={!r.busy && available} />
        </form>
      )}
      <ErrorLine error={accountAllows ? (supported ? r.error : r.error ?? "unavailable") : "unavailable"} retryAt={r.retryAt} texts={texts} />
    </Dialog>
  );
}
