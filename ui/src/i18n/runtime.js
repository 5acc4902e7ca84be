// The message runtime over the build's compiled form: a message is a list of parts, each literal
// text, [name], [name, "plural" | "selectordinal" | "select", {key: parts}] or
// [name, "number" | "date" | "time", style?]; "#" alone stands for the plural's formatted count.
// Values are shown as they are: escapes were decoded in the catalogs' own text at build time.

const cache = new Map();
function cached(kind, locale, options, make) {
  const key = `${kind}|${locale}|${JSON.stringify(options ?? null)}`;
  let f = cache.get(key);
  if (!f) cache.set(key, (f = make()));
  return f;
}

const numberFormat = (locale, options) =>
  cached("n", locale, options, () => new Intl.NumberFormat(locale, options));
const pluralRules = (lang, type) =>
  cached("p", lang, type, () => new Intl.PluralRules([lang, "en"], { type }));
const dateFormat = (locale, options) =>
  cached("d", locale, options, () => new Intl.DateTimeFormat(locale, options));

const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

function styled(value, kind, style, locale) {
  if (kind === "number") {
    const options = style === "percent" ? { style: "percent" }
      : style === "integer" ? { maximumFractionDigits: 0 } : undefined;
    return numberFormat(locale, options).format(value);
  }
  const date = value instanceof Date ? value : new Date(value);
  const length = ["short", "medium", "long", "full"].includes(style) ? style : "medium";
  return dateFormat(locale, kind === "date" ? { dateStyle: length } : { timeStyle: length })
    .format(date);
}

function branchOf(branches, kind, value, lang) {
  if (kind === "select") return own(branches, String(value)) ? branches[value] : branches.other;
  if (own(branches, String(value))) return branches[String(value)];
  const category = pluralRules(lang, kind === "plural" ? "cardinal" : "ordinal").select(Number(value));
  return own(branches, category) ? branches[category] : branches.other;
}

function render(parts, values, ctx, count) {
  let out = "";
  for (const part of parts) {
    if (typeof part === "string") {
      out += part === "#" && count !== undefined ? numberFormat(ctx.formatLocale).format(count) : part;
      continue;
    }
    const [name, kind, extra] = part;
    const value = values == null ? undefined : values[name];
    if (kind === undefined) {
      out += value == null ? "" : String(value);
    } else if (kind === "plural" || kind === "selectordinal" || kind === "select") {
      const inner = kind === "select" ? count : Number(value);
      out += render(branchOf(extra, kind, value, ctx.lang) ?? [], values, ctx, inner);
    } else if (value != null) {
      out += styled(value, kind, extra, ctx.formatLocale);
    }
  }
  return out;
}

// Diagnostics for ids the catalogs lack: the page tests fail on any.
function reportMissing(id) {
  console.warn(`Halvane: missing message ${id}`);
  if (typeof window === "undefined") return;
  const seen = (window.__HALVANE_MISSING__ ??= []);
  if (!seen.includes(id)) seen.push(id);
}

// t(id, values?, fallback?) for one language's compiled catalog.
export function createTranslator(catalog, lang, formatLocale) {
  const ctx = { lang, formatLocale };
  return function t(id, values, fallback) {
    const parts = own(catalog, id) ? catalog[id] : undefined;
    if (!parts) {
      reportMissing(id);
      return fallback ?? id;
    }
    return render(parts, values, ctx, undefined);
  };
}
