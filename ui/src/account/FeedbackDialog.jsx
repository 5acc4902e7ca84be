// The feedback dialog: its form outlives closing and is reset only by a successful send.
import { useState, useSyncExternalStore } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { createStore } from "../services/store.js";
import { toast } from "../services/toast.jsx";
import { useAccountOps } from "./queries.js";

const EMPTY = { text: "", attach_log: false, contact_ok: false, empty: false };
const form = createStore(EMPTY);
export const feedbackOpen = createStore(false);
export const openFeedback = () => feedbackOpen.set(true);
const close = () => feedbackOpen.set(false);
const patch = (p) => form.set((f) => ({ ...f, ...p }));

export function FeedbackDialog() {
  const t = useT();
  const ops = useAccountOps();
  const open = useSyncExternalStore(feedbackOpen.subscribe, feedbackOpen.get);
  const f = useSyncExternalStore(form.subscribe, form.get);
  const [sending, setSending] = useState(false);

  async function submit(e) {
    e.preventDefault();
    if (sending) return;
    const text = f.text.trim();
    if (!text) return patch({ empty: true });
    setSending(true);
    try {
      await ops.sendFeedback({ text, attach_log: f.attach_log, contact_ok: f.contact_ok });
      form.set(EMPTY);
      toast({ title: t("feedback.sent") });
      close();
    } catch {
      // The dialog stays with its contents for another try.
    }
    setSending(false);
  }

  return (
    <Dialog open={open} testId="feedback-dialog" title={t("feedback.title")} description={t("feedback.description")}
      closeLabel={t("common.close")} onDismiss={close}
      footer={
        <>
          <button type="button" onClick={close}>{t("common.cancel")}</button>
          <button type="submit" form="feedback-form" className="primary" disabled={sending} data-testid="feedback-send">
            {sending ? t("feedback.sending") : t("common.send")}</button>
        </>
      }>
      <form id="feedback-form" onSubmit={submit}>
        <label>
          {t("feedback.label")}
          <textarea rows={5} value={f.text} placeholder={t("feedback.placeholder")} aria-invalid={f.empty || undefined}
            onChange={(e) => patch({ text: e.target.value, empty: false })} data-testid="feedback-text" />
        </label>
        {f.empty && <p role="alert" className="error" data-testid="feedback-empty">{t("feedback.empty")}</p>}
        <label>
          <input type="checkbox" checked={f.attach_log} onChange={(e) => patch({ attach_log: e.target.checked })}
            data-testid="feedback-attach" />
          {t("feedback.attachLog")}
          <small>{t("feedback.attachLog.hint")}</small>
        </label>
        <label>
          <input type="checkbox" checked={f.contact_ok} onChange={(e) => patch({ contact_ok: e.target.checked })}
            data-testid="feedback-contact" />
          {t("feedback.contact")}
        </label>
      </form>
    </Dialog>
  );
}
