// The recovery-key dialog: the key as typed goes to the book; a failure stays until the next try.
import { useState, useSyncExternalStore } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { invalidate } from "../services/query.js";
import { bookError } from "./logic.js";
import { closeRecovery, recoveryOpen } from "./bookKey.js";
import { useAccountOps } from "./queries.js";

export const KEY_PLACEHOLDER = "XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XX";

export function RecoveryDialog() {
  const t = useT();
  const ops = useAccountOps();
  const open = useSyncExternalStore(recoveryOpen.subscribe, recoveryOpen.get);
  const [text, setText] = useState("");
  const [error, setError] = useState(null);
  const [pending, setPending] = useState(false);

  async function submit(e) {
    e?.preventDefault();
    if (!text.trim() || pending) return;
    setError(null);
    setPending(true);
    let reply;
    try {
      reply = await ops.recoverBook(text);
    } catch {
      reply = { ok: false, error: "network" };
    }
    setPending(false);
    if (reply?.ok === true) {
      setText("");
      closeRecovery();
      invalidate([]).catch(() => {});
    } else setError(bookError(reply?.error));
  }

  return (
    <Dialog open={open} testId="recovery-dialog" title={t("book.recover.title")} description={t("book.recover.body")}
      closeLabel={t("common.close")} onDismiss={closeRecovery}
      footer={
        <>
          <button type="button" onClick={closeRecovery}>{t("common.cancel")}</button>
          <button type="submit" form="recovery-form" className="primary" disabled={!text.trim() || pending}
            data-testid="recovery-submit">{t("book.recover.submit")}</button>
        </>
      }>
      <form id="recovery-form" onSubmit={submit}>
        <label>
          {t("book.recover.label")}
          <input className="mono" value={text} placeholder={KEY_PLACEHOLDER} autoFocus autoComplete="off"
            spellCheck={false} autoCapitalize="characters" aria-invalid={error ? true : undefined}
            onChange={(e) => setText(e.target.value)} data-testid="recovery-input" />
        </label>
        {error && <p role="alert" className="error" data-testid="recovery-error">{t(error)}</p>}
      </form>
    </Dialog>
  );
}
