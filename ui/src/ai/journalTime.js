// A journal entry's time ("2026-03-07 09.05.00", local) as a label relative to now, with the full
// date and time for the tooltip; a time of any other form is shown as it is.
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
