// The trusted device section of the access settings: the account's devices that this computer
// lets in without a confirmation, and the editor of one device's grant. The list is keyed by the
// host key and the running session, and takes the answer of its own saves.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { setQueryData, useQuery } from "../services/query.js";
import { RIGHTS, exchangeLinked, toggleRight } from "../incoming/cardLogic.js";
import { hostOps } from "./useHostStatus.js";

const withView = (perms) => RIGHTS.filter((r) => r === "view" || (Array.isArray(perms) && perms.includes(r)));

function GrantEditor({ entry, snapshot, queryKey, onClose, refetch }) {
  const t = useT();
  const [copy, setCopy] = useState(() => ({ ...entry, perms: withView(entry.perms) }));
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const exchange = exchangeLinked(snapshot);
  const save = async () => {
    setSaving(true);
    setFailed(false);
    try {
      const next = await hostOps.setDeviceGrant({ id: copy.id, revision: copy.revision, enabled: copy.enabled, perms: copy.perms });
      setQueryData(queryKey, next);
      onClose();
    } catch {
      // A stale revision is refreshed by reading the list again; this copy keeps the old one.
      setFailed(true);
      refetch();
    } finally {
      setSaving(false);
    }
  };
  const shown = RIGHTS.filter((r) => !(exchange && r === "files"));
  const label = (r) => (exchange && r === "clipboard" ? "incoming.perm.exchange" : `incoming.perm.${r}`);
  return (
    <Dialog open title={t("settings.deviceGrants.title")} description={entry.name || entry.device}
      testId="grant-editor" closeLabel={t("common.cancel")} onDismiss={() => !saving && onClose()}
      footer={<button type="button" data-testid="grant-save" disabled={saving} onClick={save}>
        {t(saving ? "settings.deviceGrants.saving" : "common.save")}
      </button>}>
      <label className="setting">
        <input type="checkbox" role="switch" checked={copy.enabled === true} disabled={saving} data-testid="grant-enabled"
          onChange={(e) => setCopy((c) => ({ ...c, enabled: e.target.checked }))} />
        <span>{t("settings.deviceGrants.enable")}</span>
        <small>{t("settings.deviceGrants.untilRevoke")}</small>
      </label>
      {shown.map((r) => (
        <label key={r} className="setting">
          <input type="checkbox" role="switch" checked={copy.perms.includes(r)} data-testid={`grant-perm-${r}`}
            disabled={r === "view" || !copy.enabled || saving}
            onChange={(e) => setCopy((c) => ({ ...c, perms: withView(toggleRight(c.perms, r, e.target.checked, snapshot)) }))} />
          <span>{t(label(r))}</span>
        </label>
      ))}
      <p>{t("settings.deviceGrants.separate")}</p>
      {failed && <p role="alert" data-testid="grant-failed">{t("settings.deviceGrants.failed")}</p>}
    </Dialog>
  );
}

export function DeviceGrantsSection({ status }) {
  const t = useT();
  const key = ["engine", "device-grants", status.host_key ?? null, status.session?.since ?? null];
  const grants = useQuery(key, () => hostOps.deviceGrants());
  const [editing, setEditing] = useState(null);
  const snapshot = grants.data;
  if (!snapshot || snapshot.available !== true) return null;
  const clients = Array.isArray(snapshot.clients) ? snapshot.clients : [];
  return (
    <div className="device-grants" data-testid="settings-device-grants">
      <h3>{t("settings.deviceGrants.title")}</h3>
      <p>{t("settings.deviceGrants.body")}</p>
      {clients.length === 0 ? <p>{t("settings.deviceGrants.empty")}</p> : (
        <ul>
          {clients.map((c) => (
            <li key={c.id} data-testid="grant-client">
              <span>{c.name || c.device}</span>
              <small>{c.device} · {t(c.enabled ? "settings.deviceGrants.allowed" : "settings.deviceGrants.confirm")}</small>
              <button type="button" data-testid="grant-configure" onClick={() => setEditing(c)}>
                {t("settings.access.configure")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {editing && <GrantEditor key={`${editing.id}-${editing.revision}`} entry={editing} snapshot={snapshot} queryKey={key}
        refetch={grants.refetch} onClose={() => setEditing(null)} />}
    </div>
  );
}
