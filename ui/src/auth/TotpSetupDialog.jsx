// Turning the authenticator on for the signed-in account: password, enrolment, backup codes, or
// "already on" when another attempt got there first.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { auth } from "./auth.js";
import { beginAccountOperation, session, setSession } from "./account.js";
import { ErrorLine, PasswordField } from "./blocks.jsx";
import { CodesScreen, EnrollScreen } from "./enrollment.jsx";
import { useDialogRun } from "./useDialogRun.js";

const TEXTS = (t) => ({ "invalid-credentials": t("deleteAccount.error.password") });
const RECHECKED = ["conflict", "network", "unauthorized"];

export function TotpSetupDialog({ account, onClose }) {
  const t = useT();
  const email = account.email;
  const [step, setStep] = useState(() => ({ name: account.totp_enabled === false ? "password" : "resolved" }));
  const [password, setPassword] = useState("");
  const [confirming, setConfirming] = useState(false);
  const r = useDialogRun(email);
  const a = auth();

  // A fresh read after a failure that may hide a change: another account, or the factor now on.
  const recheck = async () => {
    try {
      const me = await a.me();
      if (me?.email !== email) setStep({ name: "password" });
      else if (me.totp_enabled !== false) {
        setStep({ name: "resolved" });
        r.setError(null);
      }
    } catch {
      // the error line keeps the failure
    }
  };
  const afterFailure = async (reply) => {
    if (!reply.ok && RECHECKED.includes(reply.error)) await recheck();
  };

  const submitPassword = (e) => {
    e.preventDefault();
    if (step.name !== "password" || session()?.totp_enabled !== false || !password) return;
    r.run(() => a.setupTotp({ password }), async (reply) => {
      if (reply.ok) {
        setPassword("");
        setStep({ name: "enroll", email, pending: reply.pending, secret: reply.secret, uri: reply.uri });
      } else await afterFailure(reply);
    });
  };
  const confirm = (code) => {
    setConfirming(true);
    r.run(() => a.enableTotp({ pending: step.pending, code }), async (reply) => {
      if (reply.ok) {
        beginAccountOperation();
        setSession({ ...session(), totp_enabled: true });
        setStep({ name: "codes", email, pending: step.pending, codes: reply.backupCodes ?? [] });
      } else await afterFailure(reply);
    }).finally(() => setConfirming(false));
  };
  const restart = () => r.run(async () => {
    try {
      const me = await a.me();
      if (!me || me.email !== email) return { ok: false, error: "unauthorized" };
      return { ok: true, me };
    } catch {
      return { ok: false, error: "network" };
    }
  }, (reply) => reply.ok && setStep({ name: reply.me.totp_enabled === false ? "password" : "resolved" }));

  const cancel = () => {
    if (confirming || step.name === "codes") return;
    r.drop();
    onClose();
  };
  const showRestart = ["expired", "conflict", "network"].includes(r.error);
  const cancelButton = ["password", "enroll"].includes(step.name)
    ? <button type="button" onClick={cancel} disabled={confirming} data-testid="setup-cancel">{t("common.cancel")}</button> : null;

  return (
    <Dialog open title={step.name === "resolved" ? t("accountView.totp.on") : t("auth.choice.setup")} onDismiss={cancel}
      closeLabel={t("common.close")} testId="totp-setup-dialog" footer={cancelButton}>
      {step.name === "password" && (
        <form onSubmit={submitPassword}>
          <p>{t("auth.enrollment.passwordBody")}</p>
          <PasswordField value={password} onChange={setPassword} readOnly={r.busy} />
          <button type="submit" className="primary" disabled={!password || r.busy} data-testid="setup-continue">
            {t("auth.signIn.continue")}</button>
        </form>
      )}
      {step.name === "enroll" && (
        <EnrollScreen uri={step.uri} secret={step.secret} onCode={confirm} shake={r.shake} busy={r.busy} />
      )}
      {step.name === "codes" && (
        <CodesScreen codes={step.codes} onDone={() => { setStep({ name: "password" }); onClose(); }} />
      )}
      {step.name === "resolved" && (
        <div data-testid="setup-resolved">
          <p>{t("auth.enrollment.resolved")}</p>
          <button type="button" className="primary" onClick={onClose} data-testid="resolved-done">{t("auth.codes.done")}</button>
        </div>
      )}
      <ErrorLine error={r.error} retryAt={r.retryAt} texts={TEXTS(t)} />
      {showRestart && <button type="button" onClick={restart} disabled={r.busy} data-testid="setup-restart">
        {t("auth.enrollment.restart")}</button>}
    </Dialog>
  );
}
