// Changing the password of the signed-in account: the reset's two screens for its own e-mail,
// then every device signs out, this one included.
import { useEffect } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { toast } from "../services/toast.jsx";
import { auth } from "./auth.js";
import { signOut } from "./security.js";
import { useFlow } from "./useFlow.js";
import { ForgotStep, ResetStep } from "./signInSteps.jsx";

export function PasswordDialog({ account, onClose }) {
  const t = useT();
  const a = auth();
  const flow = useFlow({ name: "forgot", email: account.email }, { auth: a });
  const { step, busy } = flow.state;
  const away = step.name !== "forgot" && step.name !== "reset";
  useEffect(() => {
    if (away) onClose();
  }, [away, onClose]);
  const saved = () => {
    onClose();
    toast({ title: t("auth.reset.done") });
    signOut({ quiet: true });
    return {};
  };
  const cancel = () => {
    if (busy) return;
    flow.close();
    onClose();
  };
  return (
    <Dialog open title={t("changePassword.title")} onDismiss={cancel} closeLabel={t("common.close")} testId="password-dialog">
      {step.name === "forgot" && (
        <ForgotStep flow={flow} auth={a} step={step} heading={t("changePassword.title")}
          body={t("changePassword.body", { email: account.email })} submitLabel={t("changePassword.send")} onCancel={cancel} />
      )}
      {step.name === "reset" && <ResetStep flow={flow} auth={a} step={step} onSaved={saved} />}
    </Dialog>
  );
}
