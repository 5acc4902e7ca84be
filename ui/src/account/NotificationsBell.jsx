// The bell in the top bar and its panel: the update, the maintenance and the account's notices.
import { useState, useSyncExternalStore } from "react";
import { useLocale, useT } from "../i18n/I18nProvider.jsx";
import { useFormat } from "../i18n/format.js";
import { useUpdateState, updater } from "../updates/state.js";
import { useServiceStatus } from "../status/ServiceBanners.jsx";
import { maintenanceMessage } from "../status/banners.js";
import { NOTIFICATION_EVENTS, panelItems, unreadItems } from "./logic.js";
import { markItemsRead, readSet } from "./readSet.js";
import { useNotifications, useNow } from "./queries.js";
import { Ago, Icon } from "./parts.jsx";

function useItemText() {
  const t = useT();
  const f = useFormat();
  const { lang } = useLocale();
  return (item) => {
    if (item.kind === "update")
      return { icon: "update", title: t(item.ready ? "notif.update.ready" : "notif.update", { version: item.version }),
        body: item.mandatory ? t("notif.update.mandatory", { version: item.version }) : null };
    if (item.kind === "maintenance") {
      const start = item.startsAt ? Date.parse(item.startsAt) : NaN;
      const end = item.endsAt ? Date.parse(item.endsAt) : NaN;
      const until = Number.isFinite(end) ? t("maintenance.until", { time: f.dateTime(end) }) : null;
      let when = until;
      if (item.state === "scheduled" && Number.isFinite(start))
        when = until ? t("common.commaPair", { first: f.dateTime(start), second: until }) : f.dateTime(start);
      const body = [maintenanceMessage(item.message, lang), when].filter(Boolean).join(" · ");
      return { icon: "maintenance",
        title: t(item.state === "active" ? "notif.maintenance.active" : "notif.maintenance.scheduled"), body };
    }
    const kind = NOTIFICATION_EVENTS[item.event];
    const device = item.device ?? t("notif.account.unnamed");
    return { icon: kind.icon, tone: kind.danger ? "danger" : "neutral",
      title: t(`notif.account.${item.event}`, { device }), body: kind.body ? t(`notif.account.${item.event}.body`) : null };
  };
}

function Item({ item, unread, now }) {
  const t = useT();
  const text = useItemText()(item);
  const action = item.kind === "update" ? (
    <button type="button" data-testid="notif-action" onClick={() => {
      markItemsRead([item.id]);
      if (item.ready) updater.install();
      else updater.download();
    }}>{t(item.ready ? "banner.update.restart" : "banner.update.download")}</button>
  ) : null;
  return (
    <li className="notif-item" data-testid="notif-item" data-id={item.id} data-unread={unread ? "1" : undefined}>
      {unread && <span className="unread-dot" data-testid="notif-unread" aria-hidden="true" />}
      <Icon name={text.icon} tone={text.tone} />
      <div>
        <strong>{text.title}</strong>
        {text.body && <p>{text.body}</p>}
        {item.kind === "account" && <Ago at={item.at} now={now} />}
        {action}
      </div>
    </li>
  );
}

export function NotificationsBell() {
  const t = useT();
  const update = useUpdateState();
  const status = useServiceStatus();
  const notifications = useNotifications();
  const read = useSyncExternalStore(readSet.subscribe, readSet.get);
  const now = useNow();
  const [open, setOpen] = useState(false);
  const items = panelItems({ update, status, account: notifications.data ?? [] });
  const unread = unreadItems(items, read);
  const unreadIds = new Set(unread.map((i) => i.id));
  return (
    <div className="notif-bell">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid="bell"
        aria-label={unread.length ? t("topbar.notifications.unread", { count: unread.length }) : t("topbar.notifications")}>
        🔔{unread.length > 0 && <span className="count-badge" data-testid="bell-badge">{unread.length}</span>}
      </button>
      {open && (
        <div className="notif-panel" role="dialog" aria-label={t("topbar.notifications")} data-testid="notif-panel">
          <header>
            <strong>{t("topbar.notifications")}</strong>
            {unread.length > 0 && (
              <button type="button" onClick={() => markItemsRead(items.map((i) => i.id))} data-testid="notif-read-all">
                {t("topbar.notifications.readAll")}</button>
            )}
          </header>
          {items.length === 0 ? <p data-testid="notif-empty">{t("topbar.notifications.empty")}</p> : (
            <ul>{items.map((i) => <Item key={i.id} item={i} unread={unreadIds.has(i.id)} now={now} />)}</ul>
          )}
        </div>
      )}
    </div>
  );
}
