// The settings page's "AI agents" section: the on switch behind its warning, connecting the AI
// clients of this computer, the allowed programs, and the activity log.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { useQuery } from "../services/query.js";
import { copyText, pickFolder } from "../services/system.js";
import { inShell } from "../shell/native.js";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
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

function ComputerAccess({ status, computers }) {
  const t = useT();
  return (
    <>
      <p>{t("ai.settings.computers.body")}</p>
      {computers.map((c) => (
        <label key={c.id} className="setting">
          <input type="checkbox" role="switch" data-testid={`ai-access-${c.id}`}
            aria-label={t("ai.settings.computers.item", { name: c.name ?? "" })}
            checked={(status.allowed ?? []).includes(c.id)} onChange={(e) => withStatus(ai.setAccess(c.id, e.target.checked))} />
          <span>{c.name}</span>
        </label>
      ))}
    </>
  );
}

function Folders({ status }) {
  const t = useT();
  const roots = status.upload_roots ?? [];
  const add = async () => {
    const folder = await pickFolder();
    if (folder && !roots.includes(folder)) withStatus(ai.setFolders([...roots, folder], null));
  };
  return (
    <>
      <p>{t("ai.settings.folders.body", { dir: status.download_dir ?? "" })}</p>
      {roots.map((r) => (
        <div key={r} className="ai-row">
          <code>{r}</code>
          <button type="button" aria-label={t("ai.settings.folders.remove", { path: r })}
            onClick={() => withStatus(ai.setFolders(roots.filter((x) => x !== r), null))}>✕</button>
        </div>
      ))}
      {inShell() ? <button type="button" onClick={add}>{t("ai.settings.folders.add")}</button> : null}
    </>
  );
}

export function AiSection() {
  const t = useT();
  const { data: status, status: loading } = useAgentStatus();
  const [warn, setWarn] = useState(false);
  const adapters = useAdapters();
  // Under the book's key, so that the list follows every change of the book.
  const computers = useQuery(["book", "ai-computers"], () => adapters.computers()).data ?? [];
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
      {status.enabled === true && computers.length > 0 && !computers.some((c) => (status.allowed ?? []).includes(c.id)) ? (
        <div className="note" data-testid="ai-no-access">
          <strong>{t("ai.settings.noAccess")}</strong>
          <p>{t("ai.settings.noAccess.body")}</p>
        </div>
      ) : null}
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
          <hr /><h3>{t("ai.settings.computers")}</h3>
          <ComputerAccess status={status} computers={computers} />
          <hr /><h3>{t("ai.settings.folders")}</h3>
          <Folders status={status} />
          <hr /><h3>{t("ai.settings.journal")}</h3>
          <Switch label={t("ai.settings.journal.full")} checked={status.full_log === true} testId="ai-full-log"
            onChange={(on) => withStatus(ai.setFullLog(on))} />
          <JournalList />
        </>
      ) : null}
    </div>
  );
}
