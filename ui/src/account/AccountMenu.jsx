// The account menu at the right end of the top bar.
import { useEffect, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { openSignIn, signOut, useAccountQuery } from "../auth/index.js";
import { openFeedback } from "./FeedbackDialog.jsx";
import { go } from "./routes.js";

export function Avatar({ me, size = 28 }) {
  return <span className="avatar" style={{ width: size, height: size }} aria-hidden="true">{me?.initials ?? ""}</span>;
}

export function AccountMenu() {
  const t = useT();
  const account = useAccountQuery();
  const { settings, set } = useSettings();
  const [open, setOpen] = useState(false);
  const box = useRef(null);
  useEffect(() => {
    if (!open) return undefined;
    const away = (e) => !box.current?.contains(e.target) && setOpen(false);
    const esc = (e) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", away);
    window.addEventListener("keydown", esc);
    return () => {
      document.removeEventListener("mousedown", away);
      window.removeEventListener("keydown", esc);
    };
  }, [open]);
  if (account.data === undefined) return null;
  const me = account.data;
  if (!me)
    return <button type="button" onClick={() => openSignIn()} data-testid="menu-sign-in">{t("account.signIn")}</button>;
  const pick = (fn) => () => {
    setOpen(false);
    fn();
  };
  return (
    <div className="account-menu" ref={box}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} aria-label={t("account.menu", { email: me.email })}
        onClick={() => setOpen((o) => !o)} data-testid="account-menu">
        <Avatar me={me} />
      </button>
      {open && (
        <div role="menu" className="menu" data-testid="account-menu-list">
          <div className="menu-head"><strong>{me.name}</strong><div>{me.email}</div></div>
          <button type="button" role="menuitem" onClick={pick(() => go("account"))} data-testid="menu-account">
            {t("account.account")}</button>
          <button type="button" role="menuitem" onClick={pick(() => go("devices"))} data-testid="menu-devices">
            {t("account.devices")}</button>
          <button type="button" role="menuitem" onClick={pick(() => go("settings"))} data-testid="menu-settings">
            {t("account.settings")} <kbd>Ctrl+,</kbd></button>
          <div role="group" aria-label={t("account.theme")}>
            {t("account.theme")}
            {["system", "light", "dark"].map((v) => (
              <button key={v} type="button" role="menuitemradio" aria-checked={settings.theme === v}
                onClick={pick(() => set("theme", v))} data-testid={`menu-theme-${v}`}>{t(`account.theme.${v}`)}</button>
            ))}
          </div>
          <button type="button" role="menuitem" onClick={pick(openFeedback)} data-testid="menu-feedback">
            {t("account.feedback")}</button>
          <button type="button" role="menuitem" onClick={pick(() => signOut())} data-testid="menu-sign-out">
            {t("account.signOut")}</button>
        </div>
      )}
    </div>
  );
}
