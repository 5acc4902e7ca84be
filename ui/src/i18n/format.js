// Formatters for the formatting locale, and the texts for moments, durations and countdowns.
import { useMemo } from "react";
import { useLocale, useT } from "./I18nProvider.jsx";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const NBSP = "\u00a0";

const startOfDay = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

export function makeFormat(t, locale) {
  const clockFormat = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" });
  const dateFormats = {};
  const dateFormat = (month, year) =>
    (dateFormats[month + year] ??= new Intl.DateTimeFormat(locale,
      { day: "numeric", month, ...(year ? { year: "numeric" } : {}) }));
  const unitFormats = {};
  const listFormat = new Intl.ListFormat(locale, { style: "long", type: "conjunction" });
  const percentFormat = new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 1 });
  const moneyFormat = new Intl.NumberFormat(locale, { style: "currency", currency: "RUB",
    currencyDisplay: "narrowSymbol", maximumFractionDigits: 0, minimumFractionDigits: 0 });
  const collator = new Intl.Collator(locale);
  const relative = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });

  const f = {
    locale,
    clock: (at) => clockFormat.format(new Date(at)),
    shortDate: (at, withYear = false) => dateFormat("short", withYear).format(new Date(at)),
    longDate: (at, withYear = false) => dateFormat("long", withYear).format(new Date(at)),
    dateTime: (at) => `${f.longDate(at, true)}, ${f.clock(at)}`,
    // Within a day of today: "yesterday/today/tomorrow" in the locale's words, with the time.
    relativeDay(at, now = Date.now()) {
      const days = Math.round((startOfDay(new Date(at)) - startOfDay(new Date(now))) / DAY);
      if (Math.abs(days) > 1) return null;
      const word = relative.format(days, "day");
      return `${word.charAt(0).toLocaleUpperCase(locale)}${word.slice(1)}, ${f.clock(at)}`;
    },
    unit(value, unit) {
      const nf = (unitFormats[unit] ??= new Intl.NumberFormat(locale,
        { style: "unit", unit, unitDisplay: "short", maximumFractionDigits: 0 }));
      return nf.format(value).replace(/(\d)[ \u202f]/, `$1${NBSP}`);
    },
    list: (items) => listFormat.format(items),
    percent: (fraction) => percentFormat.format(fraction),
    money: (roubles) => moneyFormat.format(roubles),
    compare: (a, b) => collator.compare(a, b),

    timeAgo(at, now = Date.now()) {
      const moment = new Date(at).getTime();
      const ago = now - moment;
      if (ago < -5 * MINUTE) return f.dated(moment, now);
      if (ago < MINUTE) return t("time.justNow");
      if (ago < HOUR) return t("time.minutesAgo", { count: Math.floor(ago / MINUTE) });
      const today = startOfDay(new Date(now));
      if (moment >= today) return t("time.today", { time: f.clock(moment) });
      if (moment >= startOfDay(new Date(today - 1))) return t("time.yesterday", { time: f.clock(moment) });
      if (ago > 365 * DAY) return t("time.longAgo");
      return f.dated(moment, now);
    },
    dated(moment, now = Date.now()) {
      const withYear = new Date(moment).getFullYear() !== new Date(now).getFullYear();
      const date = f.longDate(moment, withYear).replace(/\s*г\.$/, "");
      return t("time.dated", { date, time: f.clock(moment) });
    },
    duration(seconds) {
      const s = Math.max(0, Math.floor(seconds));
      if (s < 60) return f.unit(s, "second");
      const hours = Math.floor(s / 3600);
      const minutes = Math.floor((s % 3600) / 60);
      if (hours === 0) return f.unit(minutes, "minute");
      if (minutes === 0) return f.unit(hours, "hour");
      return `${f.unit(hours, "hour")} ${f.unit(minutes, "minute")}`;
    },
    countdown(ms) {
      const total = Math.max(0, Math.ceil(ms / 1000));
      return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
    },
  };
  return f;
}

// The formatters of the active language, rebuilt only when the locale changes.
export function useFormat() {
  const t = useT();
  const { formatLocale } = useLocale();
  return useMemo(() => makeFormat(t, formatLocale), [t, formatLocale]);
}
