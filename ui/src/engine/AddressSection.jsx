// The settings page's address section (rotating or fixed, with the viewers allowed back while it
// rotates) and blocked section (hidden while empty, fetched again on "engine-blocked").
import { useEffect } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { listen } from "../shell/native.js";
import { useQuery } from "../services/query.js";
import { toast } from "../services/toast.jsx";
import { hostOps, useHostStatus } from "./useHostStatus.js";
import { FailedHostBox } from "./HostBits.jsx";
import { useAdapters } from "../shell/AdaptersProvider.jsx";

const day = (since) => {
  const at = Date.parse(since);
  return Number.isNaN(at) ? since : new Date(at).toLocaleDateString();
};

function Returning() {
  const t = useT();
  const list = useQuery(["engine", "returning"], () => hostOps.returningClients());
  const viewers = Array.isArray(list.data) ? list.data : [];
  const revoke = (viewer) =>
    hostOps.revokeReturning(viewer.id).then(() => {
      list.refetch();
      toast({ title: t("settings.returning.revoked", { name: viewer.name }) });
    }, () => {});
  return (
    <div data-testid="settings-returning">
      <h3>{t("settings.returning")}</h3>
      <p>{t("settings.returning.body")}</p>
      {viewers.length === 0 && <p>{t("settings.returning.empty")}</p>}
      {viewers.map((v) => (
        <div key={v.id} className="setting">
          <span>{v.name}</span>
          <small>{t("settings.returning.since", { device: v.device, date: day(v.since) })}</small>
          <button type="button" data-testid="returning-revoke" onClick={() => revoke(v)}>
            {t("settings.returning.revoke")}
          </button>
        </div>
      ))}
    </div>
  );
}

export function AddressSection() {
  const t = useT();
  const { status, supported } = useHostStatus();
  if (supported === false) return null;
  const choice = (mode, label, body) => (
    <label className="setting">
      <input type="radio" name="address-mode" checked={status?.address_mode === mode}
        data-testid={`settings-address-${mode}`} onChange={() => hostOps.setAddressMode(mode).catch(() => {})} />
      <span>{label}</span>
      <small>{body}</small>
    </label>
  );
  return (
    <>
      <h2>{t("settings.address")}</h2>
      {!status ? <p>{t("common.loading")}</p> : status.failed ? <FailedHostBox status={status} /> : <>
        {choice("rotating", `${t("settings.address.rotating")} · ${t("settings.address.recommended")}`,
          t("settings.address.rotating.body"))}
        {choice("fixed", t("settings.address.fixed"), t("settings.address.fixed.body"))}
        {status.address_mode === "rotating" && <Returning />}
      </>}
    </>
  );
}

export function BlockedSection() {
  const t = useT();
  const adapters = useAdapters();
  const list = useQuery(["engine", "blocked"], () => hostOps.blockedViewers());
  const { refetch } = list;
  useEffect(() => listen("engine-blocked", () => refetch()), []); // eslint-disable-line react-hooks/exhaustive-deps
  const entries = Array.isArray(list.data) ? list.data : [];
  if (entries.length === 0) return null;
  const unblock = (entry) =>
    hostOps.unblockViewer(entry.id).then(() => {
      // The book keeps the unblock as a tombstone, so that its copy does not bring the block back.
      adapters.unblockInBook(entry.id).catch(() => {});
      refetch();
      toast({ title: t("settings.blocked.unblocked", { name: entry.name }) });
    }, () => {});
  return (
    <>
      <h2>{t("settings.blocked")}</h2>
      <p>{t("settings.blocked.body")}</p>
      {entries.map((e) => (
        <div key={e.id} className="setting">
          <span>{e.name}</span>
          <small>
            {t("settings.blocked.since", { device: e.device, date: day(e.since) })}
            {e.reported && ` · ${t("settings.blocked.reported")}`}
          </small>
          <button type="button" data-testid="blocked-unblock" onClick={() => unblock(e)}>
            {t("settings.blocked.unblock")}
          </button>
        </div>
      ))}
    </>
  );
}
