// A journal entry's time ("2025-11-30 14.08.59", local) as a label relative to now, plus the whole
// date and time for the tooltip; a time in any other form is shown unchanged.
const FORM = /^(\d{4})-(\d{2})-(\d{2}) (\d{2})\.(\d{2})\.(\d{2})$/;

export function journalTime(t, now = Date.now(), locale = undefined) {
  const m = FORM.exec(String(t ?? ""));
  if (!m) return { label: String(t ?? ""), full: String(t ?? "") };
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const at = new Date(y, mo - 1, d, h, mi, s);
  if (Number.isNaN(at.getTime()) || at.getMonth() !== mo - 1 || at.getDate() !== d)
    return { label: String(t), full: String(t) };
  const seconds = Math.round((at.getTime() - now) / 1000);
  const rtf = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  const units = [["year", 31536000], ["month", 2592000], ["day", 86400], ["hour", 3600], ["minute", 60]];
  const [unit, size] = units.find(([, n]) => Math.abs(seconds) >= n) ?? ["second", 1];
  return { label: rtf.format(Math.round(seconds / size), unit), full: at.toLocaleString(locale) };
}
