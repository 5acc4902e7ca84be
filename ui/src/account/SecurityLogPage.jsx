// The security log page: the account's events and this computer's, newest first.
import { useEffect } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useFormat } from "../i18n/format.js";
import { detailLine, LOG_KINDS } from "./logic.js";
import { useNow, useSecurityLog } from "./queries.js";
import { Icon } from "./parts.jsx";

const DAY = 24 * 3600 * 1000;

function when(f, at, now) {
  const ms = Date.parse(at);
  if (!Number.isFinite(ms)) return "";
  if (Math.abs(now - ms) < 2 * DAY) {
    const day = f.relativeDay(ms, now);
    if (day) return day;
  }
  return `${f.shortDate(ms, new Date(ms).getFullYear() !== new Date(now).getFullYear())}, ${f.clock(ms)}`;
}

function Row({ event, now }) {
  const t = useT();
  const f = useFormat();
  const kind = LOG_KINDS[event.kind];
  const detail = detailLine(event);
  return (
    <li className="log-row" data-testid="log-row" data-kind={event.kind}>
      <Icon name="shield" tone={kind.tone} />
      <div className="log-text">
        <div>
          <strong>{t(`security.${event.kind}`)}</strong>
          {event.first_contact === true && (
            <span className="badge warning" data-testid="log-first">{t("security.request_declined.first")}</span>
          )}
        </div>
        {detail && <div className="ellipsis">{t(detail[0], detail[1])}</div>}
      </div>
      <time dateTime={event.at}>{when(f, event.at, now)}</time>
    </li>
  );
}

export function SecurityLogPage() {
  const t = useT();
  const log = useSecurityLog();
  const now = useNow();
  // This computer's events change while the page is away: read both sources on every visit.
  useEffect(() => {
    log.refetch();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  let content;
  if (log.status === "error" && log.data === undefined)
    content = (
      <div data-testid="log-failed">
        <p>{t("security.failed")}</p>
        <button type="button" onClick={() => log.refetch()}>{t("common.retry")}</button>
      </div>
    );
  else if (log.data === undefined)
    content = <ul className="placeholder-rows">{[0, 1, 2, 3].map((i) => <li key={i} className="placeholder" />)}</ul>;
  else {
    const shown = log.data.filter((e) => Object.hasOwn(LOG_KINDS, e.kind));
    content = shown.length === 0 ? <p data-testid="log-empty">{t("security.empty")}</p> : (
      <ul className="log-list" data-testid="log-list">
        {shown.map((e) => <Row key={e.id} event={e} now={now} />)}
      </ul>
    );
  }
  return (
    <div className="account-screen" data-testid="security-log-page">
      <h1 className="visually-hidden">{t("security.title")}</h1>
      <p className="lead">{t("security.subtitle")}</p>
      <div className="card">{content}</div>
    </div>
  );
}
