// The unattended dialog: the permanent password set, changed or turned off. Checks run only after
// the first submit; a failed change keeps what was typed.
import { useState } from "react";
import { Dialog } from "../services/Dialog.jsx";
import { toast } from "../services/toast.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { hostOps, useHostStatus } from "./useHostStatus.js";
import { unattendedFailure, unattendedProblem } from "./unattendedCheck.js";
import { FailedHostBox } from "./HostBits.jsx";

export function UnattendedDialog({ open, onClose }) {
  const t = useT();
  const { status } = useHostStatus();
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [shown, setShown] = useState(false);
  const [editing, setEditing] = useState(false);
  const [submitted, setSubmitted] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(null);

  const close = () => {
    setPassword("");
    setRepeat("");
    setShown(false);
    setEditing(false);
    setSubmitted(false);
    setError(null);
    onClose();
  };
  const isSet = status?.incoming_mode === "unattended";
  const problem = submitted ? unattendedProblem(password, repeat) : null;

  const run = async (step, done) => {
    setSaving(true);
    setError(null);
    try {
      await step();
      toast(done);
      close();
    } catch (e) {
      setError(unattendedFailure(e));
    } finally {
      setSaving(false);
    }
  };
  const submit = (e) => {
    e.preventDefault();
    setSubmitted(true);
    if (unattendedProblem(password, repeat) || saving) return;
    run(() => hostOps.setUnattendedPassword(password),
      { title: t("unattended.enabled"), description: t("unattended.where") });
  };

  if (!status || status.failed) {
    return (
      <Dialog open={open} title={t("unattended.title")} onDismiss={close} testId="unattended-dialog">
        {status?.failed ? <FailedHostBox status={status} /> : <p>{t("common.loading")}</p>}
      </Dialog>
    );
  }
  if (isSet && !editing) {
    return (
      <Dialog open={open} title={t("unattended.title")} description={t("unattended.on")} onDismiss={close}
        closeLabel={t("common.done")} testId="unattended-dialog"
        footer={<>
          <button type="button" data-testid="unattended-disable" disabled={saving}
            onClick={() => run(() => hostOps.clearUnattendedPassword(), { title: t("unattended.disabled") })}>
            {t("unattended.disable")}
          </button>
          <button type="button" data-testid="unattended-change" onClick={() => setEditing(true)}>
            {t("unattended.change")}
          </button>
        </>}>
        <p>{t("unattended.where")}</p>
        {error && <p role="alert" data-testid="unattended-error">{t(error)}</p>}
      </Dialog>
    );
  }
  return (
    <Dialog open={open} title={t("unattended.title")} description={t("unattended.intro")} onDismiss={close}
      closeLabel={t("common.cancel")} testId="unattended-dialog"
      footer={<button type="submit" form="unattended-form" data-testid="unattended-submit" disabled={saving}>
        {saving ? t("unattended.saving") : t(isSet ? "unattended.save" : "unattended.enable")}
      </button>}>
      <form id="unattended-form" onSubmit={submit} noValidate>
        <p>{t("unattended.devices")}</p>
        <label>
          <span>{t("unattended.password")}</span>
          <input type={shown ? "text" : "password"} autoComplete="new-password" value={password}
            aria-invalid={problem?.field === "password"} data-testid="unattended-password"
            onChange={(e) => setPassword(e.target.value)} />
        </label>
        <button type="button" onClick={() => setShown((v) => !v)}>
          {t(shown ? "unattended.hide" : "unattended.show")}
        </button>
        <p>{t("unattended.hint")}</p>
        <label>
          <span>{t("unattended.repeat")}</span>
          <input type={shown ? "text" : "password"} autoComplete="new-password" value={repeat}
            aria-invalid={problem?.field === "repeat"} data-testid="unattended-repeat"
            onChange={(e) => setRepeat(e.target.value)} />
        </label>
        {problem && <p role="alert" data-testid="unattended-check">{t(problem.id)}</p>}
        {error && <p role="alert" data-testid="unattended-error">{t(error)}</p>}
      </form>
    </Dialog>
  );
}
