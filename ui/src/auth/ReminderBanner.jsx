// The banner that asks a signed-in account without an authenticator to turn one on.
import { useEffect, useReducer, useSyncExternalStore } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { dialogs, openSecurityDialog, useAccountQuery } from "./security.js";
import { postponeReminder, REMINDER_DELAY_MS, REMINDER_EVENT, reminderDue } from "./reminder.js";

const RECHECK_MS = 60_000;
const dismissed = new Map(); // e-mail -> when "Remind me in 7 days" was pressed in this page

export function ReminderBanner() {
  const t = useT();
  const account = useAccountQuery();
  const open = useSyncExternalStore(dialogs.subscribe, dialogs.get);
  const [, recheck] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    const timer = setInterval(recheck, RECHECK_MS);
    window.addEventListener(REMINDER_EVENT, recheck);
    window.addEventListener("storage", recheck);
    return () => {
      clearInterval(timer);
      window.removeEventListener(REMINDER_EVENT, recheck);
      window.removeEventListener("storage", recheck);
    };
  }, []);
  const me = account.data;
  const email = me?.email;
  const now = Date.now();
  const shown = account.status !== "error" && !account.error && email && me.totp_enabled === false &&
    reminderDue(email, now) && !(now - (dismissed.get(email) ?? -Infinity) < REMINDER_DELAY_MS) &&
    !(open && open.fromReminder);
  if (!shown) return null;
  const later = () => {
    dismissed.set(email, Date.now());
    postponeReminder(email);
  };
  const setup = () => {
    openSecurityDialog("totp");
    dialogs.set((d) => (d ? { ...d, fromReminder: true } : d));
  };
  return (
    <div className="banner" data-testid="totp-reminder">
      <strong>{t("auth.reminder.title")}</strong>
      <p>{t("auth.reminder.body")}</p>
      <button type="button" className="primary" onClick={setup} data-testid="reminder-setup">{t("auth.choice.setup")}</button>
      <button type="button" onClick={later} data-testid="reminder-later">{t("auth.reminder.later")}</button>
    </div>
  );
}
