// The password the host asks for: shown on "auth", marked wrong when the host said so.
import { useEffect, useState } from "react";
import { Dialog } from "../services/Dialog.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { groupDigits } from "./address.js";
import { useConnection } from "./ViewerProvider.jsx";

export function PasswordPrompt() {
  const t = useT();
  const conn = useConnection();
  const [text, setText] = useState("");
  const [shown, setShown] = useState(false);
  const p = conn.password;
  useEffect(() => {
    if (p && !p.checking) setText("");
  }, [p?.wrong, p?.checking]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!p) return null;
  const submit = (e) => {
    e.preventDefault();
    if (text) conn.submitPassword(text);
  };
  return (
    <Dialog open testId="password-dialog" title={t("password.title", { name: p.name ?? groupDigits(p.address ?? "") })}
      description={t("password.body")} closeLabel={t("common.cancel")} onDismiss={conn.cancel}
      footer={<button type="submit" form="password-form" data-testid="password-connect" disabled={p.checking}>
        {p.checking ? t("password.checking") : t("password.connect")}</button>}>
      <form id="password-form" onSubmit={submit} data-floating="">
        <label>
          {t("password.label")}
          <input data-testid="password-input" type={shown ? "text" : "password"} value={text} autoFocus
            onChange={(e) => setText(e.target.value)} autoComplete="off" />
        </label>
        <button type="button" onClick={() => setShown((s) => !s)}>{t(shown ? "password.hide" : "password.show")}</button>
        {p.wrong ? <p role="alert" data-testid="password-wrong">{t("password.wrong")}</p> : <p>{t("password.hint")}</p>}
      </form>
    </Dialog>
  );
}
