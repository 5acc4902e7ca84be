// Deleting the account for good, after the password and, with a second factor, its code.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { toast } from "../services/toast.jsx";
import { deleteAccount } from "./security.js";
import { ErrorLine, PasswordField } from "./blocks.jsx";
import { factorReady, SecondFactor } from "./secondFactor.jsx";
import { useDialogRun } from "./useDialogRun.js";

export function DeleteDialog({ account, onClose }) {
  const t = useT();
  const { email } = account;
  const withFactor = account.totp_enabled !== false;
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [backup, setBackup] = useState(false);
  const [serial, setSerial] = useState(0);
  const r = useDialogRun(email);
  const ready = password !== "" && (!withFactor || factorReady(code, backup)) && !r.busy;
  const submit = (e) => {
    e.preventDefault();
    if (!ready) return;
    // The success is told even when the signed-out page has already taken the dialog away.
    const remove = async () => {
      const reply = await deleteAccount({ password, code: withFactor ? code : "", backup: withFactor && backup });
      if (reply?.ok) toast({ title: t("deleteAccount.done", { email }) });
      return reply;
    };
    r.run(remove, (reply) => {
      if (reply.ok) return onClose();
      if (reply.error === "invalid-code") {
        setCode("");
        setSerial((n) => n + 1);
      }
    }, { signsOut: true });
  };
  return (
    <Dialog open title={t("deleteAccount.title")} onDismiss={() => !r.busy && onClose()} closeLabel={t("common.cancel")}
      testId="delete-dialog" footer={<button type="submit" form="delete-account" className="danger" disabled={!ready}
        data-testid="delete-submit">{t("deleteAccount.submit")}</button>}>
      <form id="delete-account" onSubmit={submit}>
        <p>{t("deleteAccount.body", { email })}</p>
        <ul>
          <li>{t("deleteAccount.book")}</li>
          <li>{t("deleteAccount.devices")}</li>
          <li>{t("deleteAccount.recovery")}</li>
        </ul>
        <PasswordField label={t("deleteAccount.password")} value={password} onChange={setPassword} readOnly={r.busy} />
        {withFactor && <SecondFactor code={code} setCode={setCode} backup={backup} setBackup={setBackup} shake={r.shake}
          serial={serial} readOnly={r.busy} canToggle={!r.busy} />}
      </form>
      <ErrorLine error={r.error} retryAt={r.retryAt} texts={{ "invalid-credentials": t("deleteAccount.error.password") }} />
    </Dialog>
  );
}
