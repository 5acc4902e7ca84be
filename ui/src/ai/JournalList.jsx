// The agents' activity log, newest first, fetched again every 5 s while it is shown.
import { useT } from "../i18n/I18nProvider.jsx";
import { useQuery } from "../services/query.js";
import { ai } from "./adapter.js";
import { journalTime } from "./journalTime.js";

export function JournalList() {
  const t = useT();
  const journal = useQuery(["ai", "journal"], () => ai.journal(200), { interval: 5000 });
  if (journal.status === "loading") return <p>{t("common.loading")}</p>;
  const entries = [...(journal.data ?? [])].reverse();
  if (!entries.length) return <p>{t("ai.settings.journal.empty")}</p>;
  return (
    <ol className="ai-journal" data-testid="ai-journal">
      {entries.map((e, i) => {
        const time = journalTime(e.t);
        return (
          <li key={i}>
            <time title={time.full}>{time.label}</time>
            <span>{e.computer} · <code>{e.action}</code>{e.summary ? ` ${e.summary}` : ""}</span>
            <code className={e.result === "ok" ? "muted" : "warning"}>{e.result}</code>
          </li>
        );
      })}
    </ol>
  );
}
