// A small account row in the signed-in top bar: the security actions and sign-out.
import { useT } from "../i18n/I18nProvider.jsx";
import { useAccountReading } from "./account.js";
import { openSecurityDialog, signOut, useAccountQuery } from "./security.js";

export function AccountRow() {
  const t = useT();
  const account = useAccountQuery();
  const reading = useAccountReading();
  const me = account.data;
  if (!me) return null;
  const settled = account.status === "ready" && !account.error && !reading;
  return (
    <div className="account-row" data-testid="account-row">
      <span className="account-name" data-testid="account-name">{me.name || me.email}</span>
      <button type="button" onClick={() => openSecurityDialog("password")} data-testid="account-password">
        {t("changePassword.title")}</button>
      {settled && me.totp_enabled === false && (
        <button type="button" onClick={() => openSecurityDialog("totp")} data-testid="account-totp-on">{t("auth.choice.setup")}</button>
      )}
      {me.totp_enabled === true && me.can_disable_totp === true && (
        <button type="button" onClick={() => openSecurityDialog("totp")} data-testid="account-totp-off">{t("auth.disable.submit")}</button>
      )}
      <button type="button" onClick={() => openSecurityDialog("delete")} data-testid="account-delete">{t("deleteAccount.submit")}</button>
      <button type="button" onClick={() => signOut()} data-testid="account-sign-out">{t("auth.signOut")}</button>
    </div>
  );
}
