// What a connect would change, before it happens; "Apply" makes the change.
import { useEffect, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { copyText } from "../services/system.js";
import { ai } from "./adapter.js";
import { installerName } from "./brands.js";

function ChangeView({ change }) {
  const t = useT();
  if (change.kind === "file")
    return (
      <div className="ai-change">
        <code>{change.path}</code>
        <pre className="ai-scroll">{change.after}</pre>
      </div>
    );
  if (change.kind === "command")
    return (
      <div className="ai-change">
        <small>{t("ai.settings.connect.command")}</small>
        <pre className="ai-scroll">{[change.program, ...(change.args ?? [])].join(" ")}</pre>
      </div>
    );
  return <div className="ai-change">{t("ai.settings.connect.skill", { to: change.to })}</div>;
}

export function PreviewDialog({ client, onClose, onApplied }) {
  const t = useT();
  const [changes, setChanges] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const shown = useRef(client);
  shown.current = client;
  useEffect(() => {
    if (!client) return;
    setChanges(null);
    setError(null);
    setBusy(false);
    // A reply meant for a client other than the one now shown is dropped.
    ai.installPreview(client).then(
      (list) => shown.current === client && setChanges(Array.isArray(list) ? list : []),
      (e) => shown.current === client && setError(String(e?.message ?? e)),
    );
  }, [client]);
  const apply = () => {
    setBusy(true);
    setError(null);
    ai.install(client).then(
      () => {
        setBusy(false);
        onApplied();
      },
      (e) => {
        setBusy(false);
        setError(String(e?.message ?? e));
      },
    );
  };
  return (
    <Dialog open={Boolean(client)} title={t("ai.settings.connect.preview")} description={installerName(client)}
      onDismiss={onClose} testId="ai-preview"
      footer={<>
        <button type="button" onClick={onClose}>{t("common.cancel")}</button>
        <button type="button" className="primary" data-testid="ai-preview-apply" disabled={!changes || busy}
          onClick={apply}>{t("ai.settings.connect.apply")}</button>
      </>}>
      {error !== null ? (
        <div className="ai-error" data-testid="ai-preview-error">
          <strong className="danger">{t("ai.settings.connect.failed")}</strong>
          <button type="button" onClick={() => copyText(error)}>{t("ai.settings.connect.copy")}</button>
          <pre className="ai-wrap">{error}</pre>
        </div>
      ) : null}
      {!changes && error === null ? <p>{t("common.loading")}</p> : null}
      {changes?.map((c, i) => <ChangeView key={i} change={c} />)}
    </Dialog>
  );
}
