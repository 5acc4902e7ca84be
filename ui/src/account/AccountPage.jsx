// The account page: profile, sign-in protection, devices and deletion.
import { useEffect, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invalidate } from "../services/query.js";
import { toast } from "../services/toast.jsx";
import { openSecurityDialog, signOut, useAccountQuery } from "../auth/index.js";
import { useAccountReading } from "../auth/account.js";
import { Avatar } from "./AccountMenu.jsx";
import { BOOK_KEY, useAccountOps, useBookState, useDevices, usePendingDevices } from "./queries.js";
import { Confirm } from "./parts.jsx";
import { go } from "./routes.js";

function Row({ label, hint, badge, children, testId }) {
  return (
    <div className="account-row-item" data-testid={testId}>
      <div><div>{label}</div>{hint && <small>{hint}</small>}</div>
      {badge}
      <div className="row-actions">{children}</div>
    </div>
  );
}

const Badge = ({ tone = "neutral", children, testId }) =>
  <span className={`badge ${tone}`} data-testid={testId}>{children}</span>;

function TotpRow({ account }) {
  const t = useT();
  const reading = useAccountReading();
  const me = account.data;
  const failed = account.status === "error" || Boolean(account.error);
  const flag = typeof me?.totp_enabled === "boolean" ? me.totp_enabled : null;
  const known = !failed && !reading && flag !== null;
  let badge;
  if (reading) badge = <Badge testId="totp-badge">{t("common.loading")}</Badge>;
  else if (!known) badge = <Badge tone="warning" testId="totp-badge">{t("auth.disable.unknown")}</Badge>;
  else badge = flag ? <Badge tone="success" testId="totp-badge">{t("accountView.totp.on")}</Badge>
    : <Badge testId="totp-badge">{t("accountView.totp.off")}</Badge>;
  return (
    <Row label={t("accountView.totp")} badge={badge} testId="row-totp"
      hint={known ? t(flag ? "accountView.totp.hint" : "accountView.totp.offHint") : null}>
      {known && !flag && (
        <button type="button" onClick={() => openSecurityDialog("totp")} data-testid="account-totp-on">
          {t("auth.choice.setup")}</button>
      )}
      {known && flag && me.email && me.can_disable_totp === true && (
        <button type="button" onClick={() => openSecurityDialog("totp")} data-testid="account-totp-off">
          {t("auth.disable.submit")}</button>
      )}
      {failed && (
        <button type="button" disabled={reading} onClick={() => account.refetch()} data-testid="totp-refresh">
          {t("auth.disable.refresh")}</button>
      )}
    </Row>
  );
}

function RecoveryRow() {
  const t = useT();
  const ops = useAccountOps();
  const book = useBookState();
  const [confirming, setConfirming] = useState(false);
  const [making, setMaking] = useState(false);
  const saved = book.data?.recovery === true;
  async function make() {
    setConfirming(false);
    setMaking(true);
    try {
      await ops.newRecoveryKey();
    } catch {
      toast({ title: t("accountView.recovery.failed") });
    }
    setMaking(false);
    invalidate(BOOK_KEY).catch(() => {});
  }
  return (
    <Row label={t("accountView.recovery")} hint={t("accountView.recovery.hint")} testId="row-recovery"
      badge={saved ? <Badge tone="success">{t("accountView.recovery.saved")}</Badge>
        : <Badge tone="warning">{t("accountView.recovery.missing")}</Badge>}>
      {book.data?.state === "unlocked" && (
        <button type="button" disabled={making} onClick={() => setConfirming(true)} data-testid="recovery-new">
          {t("accountView.recovery.new")}</button>
      )}
      {confirming && (
        <Confirm testId="recovery-confirm" title={t("accountView.recovery.confirm")}
          body={t("accountView.recovery.confirm.body")} ok={t("accountView.recovery.confirm.ok")}
          onCancel={() => setConfirming(false)} onOk={make} />
      )}
    </Row>
  );
}

function DevicesRow() {
  const t = useT();
  const book = useBookState();
  const devices = useDevices();
  const pending = usePendingDevices();
  let label = "";
  if (Array.isArray(devices.data) && book.data?.state === "unlocked")
    label = t("accountView.devices.count", { count: devices.data.length });
  else if (book.data && book.data.state !== "unlocked") label = t("devices.locked");
  const waiting = Array.isArray(pending.data) ? pending.data.length : 0;
  return (
    <Row label={label} hint={waiting > 0 ? t("accountView.devices.pending", { count: waiting }) : null} testId="row-devices">
      <button type="button" onClick={() => go("devices")} data-testid="open-devices">{t("accountView.open")}</button>
    </Row>
  );
}

export function AccountPage() {
  const t = useT();
  const account = useAccountQuery();
  const me = account.data;
  useEffect(() => {
    account.refetch();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className="account-screen" data-testid="account-page">
      <h1 className="visually-hidden">{t("account.account")}</h1>
      <p className="lead">{t("accountView.subtitle")}</p>
      <section className="card">
        <h2>{t("accountView.profile")}</h2>
        {me ? (
          <div className="profile">
            <Avatar me={me} size={52} />
            <div>
              <strong data-testid="account-name">{me.name}</strong>
              <div>{me.email}</div>
              <Badge tone="success">{t("accountView.verified")}</Badge>
            </div>
            <button type="button" onClick={() => signOut()} data-testid="account-sign-out">{t("account.signOut")}</button>
          </div>
        ) : <div className="placeholder" />}
      </section>
      <section className="card">
        <h2>{t("accountView.security")}</h2>
        <Row label={t("accountView.password")} hint={t("accountView.password.hint")} testId="row-password">
          <button type="button" onClick={() => openSecurityDialog("password")} data-testid="account-password">
            {t("accountView.password.change")}</button>
        </Row>
        <TotpRow account={account} />
        <RecoveryRow />
        <Row label={t("nav.securityLog")} hint={t("accountView.log.hint")} testId="row-log">
          <button type="button" onClick={() => go("security-log")} data-testid="open-log">{t("accountView.open")}</button>
        </Row>
      </section>
      <section className="card">
        <h2>{t("account.devices")}</h2>
        <DevicesRow />
      </section>
      <section className="card">
        <h2>{t("accountView.danger")}</h2>
        <Row label={t("accountView.delete.label")} hint={t("accountView.delete.hint")} testId="row-delete">
          <button type="button" className="danger" onClick={() => openSecurityDialog("delete")} data-testid="account-delete">
            {t("accountView.delete")}</button>
        </Row>
      </section>
    </div>
  );
}
