// The settings page's "AI agents" section: the on switch behind its warning, connecting the AI
// clients of this computer, the allowed programs, and the activity log.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { useQuery } from "../services/query.js";
import { copyText } from "../services/system.js";
import { toast } from "../services/toast.jsx";
import { ai } from "./adapter.js";
import { BrandIcon } from "./BrandIcon.jsx";
import { displayName, installerClient, installerName } from "./brands.js";
import { PreviewDialog } from "./PreviewDialog.jsx";
import { JournalList } from "./JournalList.jsx";
import { CLIENTS_KEY, useAgentStatus, withStatus } from "./useAgentStatus.js";

function Switch({ label, checked, onChange, testId }) {
  return (
    <label className="setting">
      <input type="checkbox" role="switch" checked={checked} data-testid={testId}
        onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function ConnectRows({ status }) {
  const t = useT();
  const targets = useQuery(CLIENTS_KEY, ai.clients);
  const snippet = useQuery(["ai", "snippet"], ai.snippet);
  const [preview, setPreview] = useState(null);
  const allowedBy = (client) => (status.clients ?? []).filter((c) => installerClient(c.name) === client);
  const revokeAll = async (list) => {
    for (const c of list) await withStatus(ai.revokeClient(c.name, c.path));
  };
  return (
    <>
      {targets.status === "loading" ? <p>{t("common.loading")}</p> : (targets.data ?? []).map((target) => {
        const allowed = allowedBy(target.client);
        const line = t(target.found ? "ai.settings.connect.found" : "ai.settings.connect.notFound") +
          (allowed.length ? ` · ${t("ai.settings.connect.allowed")}` : "");
        return (
          <div key={target.client} className="ai-row" data-testid={`ai-client-${target.client}`}
            data-connected={String(target.connected)}>
            <BrandIcon client={target.client} />
            <span>{installerName(target.client)}<small>{line}</small></span>
            {target.connected ? (
              <button type="button" onClick={() => ai.uninstall(target.client).catch(() => {}).then(targets.refetch)}>
                {t("ai.settings.connect.undo")}
              </button>
            ) : allowed.length ? (
              <button type="button" onClick={() => revokeAll(allowed)}>{t("ai.settings.clients.revoke")}</button>
            ) : (
              <button type="button" disabled={!target.found} onClick={() => setPreview(target.client)}>
                {t("ai.settings.connect.do")}
              </button>
            )}
          </div>
        );
      })}
      {typeof snippet.data === "string" ? (
        <div className="ai-snippet">
          <span>{t("ai.settings.connect.other")}</span>
          <button type="button" data-testid="ai-snippet-copy"
            onClick={() => copyText(snippet.data).then((ok) => ok && toast({ title: t("common.copied") }))}>
            {t("ai.settings.connect.copy")}
          </button>
          <pre className="ai-scroll">{snippet.data}</pre>
        </div>
      ) : null}
      <PreviewDialog client={preview} onClose={() => setPreview(null)}
        onApplied={() => {
          setPreview(null);
          targets.refetch();
        }} />
    </>
  );
}

function AllowedPrograms({ status }) {
  const t = useT();
  const clients = status.clients ?? [];
  if (!clients.length) return <p>{t("ai.settings.clients.empty")}</p>;
  return clients.map((c) => (
    <div key={`${c.name}\n${c.path}`} className="ai-row">
      <BrandIcon name={c.name} />
      <span>{displayName(c.name)}<code>{c.path}</code></span>
      <button type="button" onClick={() => withStatus(ai.revokeClient(c.name, c.path))}>
        {t("ai.settings.clients.revoke")}
      </button>
    </div>
  ));
}

export function AiSection() {
  const t = useT();
  const { data: status, status: loading } = useAgentStatus();
  const [warn, setWarn] = useState(false);
  if (loading === "loading" || !status) return <div className="placeholder" data-testid="ai-settings" />;
  if (status.supported === false)
    return <div data-testid="ai-settings"><h2>{t("ai.settings")}</h2><p>{t("ai.settings.later")}</p></div>;
  const turnOn = () => {
    setWarn(false);
    withStatus(ai.setEnabled(true));
  };
  return (
    <div data-testid="ai-settings">
      <h2>{t("ai.settings")}</h2>
      <p>{t("ai.settings.body")}</p>
      <Switch label={t("ai.settings.enable")} checked={status.enabled === true} testId="ai-enable"
        onChange={(on) => (on ? setWarn(true) : withStatus(ai.setEnabled(false)))} />
      <Dialog open={warn} title={t("ai.settings.warn.title")} description={t("ai.settings.warn.body")}
        onDismiss={() => setWarn(false)} closeLabel={t("common.cancel")} testId="ai-warn"
        footer={<button type="button" className="primary" data-testid="ai-warn-ok" onClick={turnOn}>
          {t("ai.settings.warn.ok")}</button>} />
      {status.enabled === true ? (
        <>
          <hr /><h3>{t("ai.settings.connect")}</h3>
          <ConnectRows status={status} />
          <hr /><h3>{t("ai.settings.clients")}</h3>
          <AllowedPrograms status={status} />
          <hr /><h3>{t("ai.settings.journal")}</h3>
          <Switch label={t("ai.settings.journal.full")} checked={status.full_log === true} testId="ai-full-log"
            onChange={(on) => withStatus(ai.setFullLog(on))} />
          <JournalList />
        </>
      ) : null}
    </div>
  );
}
