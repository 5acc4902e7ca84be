// What is new in the running version, in the UI's language; nothing when the service has no notes.
import { useT, useLocale } from "../i18n/I18nProvider.jsx";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useQuery } from "../services/query.js";

const text = (v) => (typeof v === "string" ? v : "");

// Only the members the page shows; anything else in the document is the service's.
export function readNotes(doc) {
  if (!doc || typeof doc !== "object" || typeof doc.version !== "string" || !Array.isArray(doc.items)) return null;
  const items = doc.items.filter((i) => i && typeof i === "object").map((i) => ({ title: text(i.title), body: text(i.body) }));
  return { version: doc.version, items };
}

export function WhatsNew({ unfolded }) {
  const t = useT();
  const { lang } = useLocale();
  const { releaseNotes } = useAdapters();
  const notes = useQuery(["release-notes", lang], () => releaseNotes(lang));
  const doc = notes.status === "ready" ? readNotes(notes.data) : null;
  if (!doc) return null;
  // Remounted when asked to unfold, so that the user's own folding is kept otherwise.
  return (
    <details key={String(unfolded)} open={unfolded || undefined} className="release-notes" data-testid="whats-new">
      <summary>{t("updates.whatsNew", { version: doc.version })}</summary>
      <ul>
        {doc.items.map((item, i) => (
          <li key={i}>
            <strong>{item.title}</strong>
            {item.body && <p>{item.body}</p>}
          </li>
        ))}
      </ul>
    </details>
  );
}
