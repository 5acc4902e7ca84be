// The service's banners in the main window: maintenance under way or within a day, and a warning
// after two status polls in a row went unanswered while the computer is online.
import { useEffect, useReducer, useSyncExternalStore } from "react";
import { useT, useLocale } from "../i18n/I18nProvider.jsx";
import { useFormat } from "../i18n/format.js";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { createStore } from "../services/store.js";
import { createStatusPoll, POLL_EVERY_MS, statusBanners } from "./banners.js";

const polled = createStore({ doc: undefined, misses: 0 });
const dismissed = new Set(); // start times of scheduled maintenance the user closed

// The last status document, for the notifications panel.
export const useServiceStatus = () => useSyncExternalStore(polled.subscribe, polled.get).doc;

// One poll for the page, however many banners read it.
let users = 0;
let stop = null;
function startPolling(serviceStatus) {
  const poll = createStatusPoll(serviceStatus);
  const run = () => poll.poll().then((s) => polled.set(s));
  run();
  const timer = setInterval(run, POLL_EVERY_MS);
  return () => clearInterval(timer);
}

function useOnline() {
  return useSyncExternalStore((fn) => {
    window.addEventListener("online", fn);
    window.addEventListener("offline", fn);
    return () => {
      window.removeEventListener("online", fn);
      window.removeEventListener("offline", fn);
    };
  }, () => navigator.onLine !== false);
}

export function ServiceBanners() {
  const t = useT();
  const f = useFormat();
  const { lang } = useLocale();
  const { serviceStatus } = useAdapters();
  const { doc, misses } = useSyncExternalStore(polled.subscribe, polled.get);
  const online = useOnline();
  const [, redraw] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    if (users++ === 0) stop = startPolling(serviceStatus);
    return () => {
      if (--users === 0) stop?.();
    };
  }, [serviceStatus]);
  const banners = statusBanners({ doc, misses, online, now: Date.now(), lang, dismissed });
  return banners.map((b) => {
    if (b.kind === "unreachable")
      return (
        <div key="unreachable" className="banner warning" role="status" data-testid="banner-server-unreachable">
          <strong>{t("banner.server.unreachable")}</strong>
        </div>
      );
    const active = b.kind === "active";
    return (
      <div key={b.kind} className={active ? "banner warning" : "banner"} role="status"
        data-testid={`banner-maintenance-${b.kind}`}>
        <strong>{active ? t("banner.maintenance.active") : t("banner.maintenance.scheduled", { time: f.dateTime(b.startsAt) })}</strong>
        {b.message && <p>{b.message}</p>}
        {active && b.endsAt !== null && <p>{t("banner.maintenance.until", { time: f.dateTime(b.endsAt) })}</p>}
        {!active && (
          <button type="button" onClick={() => { dismissed.add(b.key); redraw(); }} data-testid="maintenance-dismiss">
            {t("common.close")}
          </button>
        )}
      </div>
    );
  });
}
