// The message runtime and the choice of language, on the real catalogs and a few fixtures.
import { afterEach, describe, expect, it, vi } from "vitest";
import catalogs from "virtual:halvane-catalogs";
import { compileMessage } from "../../i18n-plugin.mjs";
import { createTranslator } from "./runtime.js";
import { formatLocaleFor, readChoice, resolveLanguage } from "./locale.js";

const translator = (lang, formatLocale = { ru: "ru-RU", en: "en-US", zh: "zh-CN" }[lang]) =>
  createTranslator(catalogs[lang], lang, formatLocale);

function fixture(lang, messages) {
  const catalog = {};
  for (const [id, source] of Object.entries(messages))
    catalog[id] = compileMessage(source, { lang, id, app: "Halvane" });
  return createTranslator(catalog, lang, { ru: "ru-RU", en: "en-US", zh: "zh-CN" }[lang]);
}

afterEach(() => {
  vi.restoreAllMocks();
  delete globalThis.window;
});

describe("choosing the language", () => {
  it.each([
    ["German then Taiwanese Chinese", "system", ["de-DE", "zh-TW"], "zh", "zh-TW"],
    ["German alone", "system", ["de-DE"], "en", "en-US"],
    ["British English keeps its formats", "system", ["en-GB", "ru-RU"], "en", "en-GB"],
    ["a stored 'fr' reads as system", readChoice("fr"), ["ru-RU"], "ru", "ru-RU"],
    ["an unreadable value reads as system", readChoice(undefined), [], "en", "en-US"],
    ["a choice wins over the system", "zh", ["ru-RU"], "zh", "zh-CN"],
    ["a POSIX 'C' is no language", "system", ["C"], "en", "en-US"],
  ])("%s", (_, choice, languages, lang, formatLocale) => {
    const got = resolveLanguage(choice, languages);
    expect([got, formatLocaleFor(got, languages)]).toEqual([lang, formatLocale]);
  });

  it("formats with the Taiwanese locale when Chinese comes from zh-TW", () => {
    const t = translator("zh", formatLocaleFor("zh", ["de-DE", "zh-TW"]));
    expect(t("count.computers", { count: 1234 })).toBe("1,234 台电脑");
  });
});

describe("plurals and selects", () => {
  const ru = translator("ru");
  it.each([
    [1, "минуту назад"],
    [21, "21 минуту назад"],
    [3, "3 минуты назад"],
    [5, "5 минут назад"],
    [1.5, "1,5 минуты назад"],
  ])("Russian minutes ago, %s", (count, want) => {
    expect(ru("time.minutesAgo", { count })).toBe(want);
  });

  it.each(["ru", "en", "zh"])("'=0' holds before the category in %s", (lang) => {
    const t = fixture(lang, { n: "{count, plural, =0 {zero} other {# many}}" });
    expect(t("n", { count: 0 })).toBe("zero");
    expect(t("n", { count: 2 })).toBe("2 many");
  });

  it("formats '#' with the formatting locale", () => {
    expect(translator("en")("count.computers", { count: 12345 })).toBe("12,345 computers");
    expect(translator("ru")("count.computers", { count: 12345 })).toBe("12\u00a0345 компьютеров");
  });

  it("takes select cases from own properties only", () => {
    const t = fixture("en", { s: "{v, select, a {A} other {O}}" });
    expect([t("s", { v: "a" }), t("s", { v: "toString" }), t("s", { v: "__proto__" }), t("s", {})])
      .toEqual(["A", "O", "O", "O"]);
  });

  it("keeps the plural's count inside a nested select", () => {
    const t = fixture("en", { m: "{n, plural, other {{k, select, x {# x} other {# o}}}}" });
    expect(t("m", { n: 3, k: "x" })).toBe("3 x");
  });
});

describe("values", () => {
  it.each([
    ["a Windows path stays as written", "C:\\x41\\u0042"],
    ["a right-to-left override stays", "report\u202egpj.exe"],
    ["an escape-looking name stays", "\\u202e"],
  ])("%s", (_, value) => {
    const t = fixture("en", { m: "File {name} saved" });
    expect(t("m", { name: value })).toBe(`File ${value} saved`);
  });

  it("shows nothing for an absent or null value", () => {
    const t = fixture("en", { m: "[{a}|{b}]" });
    expect(t("m", { a: null })).toBe("[|]");
    expect(t("m")).toBe("[|]");
  });
});

describe("missing ids", () => {
  it("shows the id, or the caller's fallback, and reports it once", () => {
    globalThis.window = {};
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const t = translator("en");
    expect(t("nowhere.to.be.found")).toBe("nowhere.to.be.found");
    expect(t("nowhere.to.be.found", {}, "Fallback")).toBe("Fallback");
    expect(warn).toHaveBeenCalledWith("Halvane: missing message nowhere.to.be.found");
    expect(window.__HALVANE_MISSING__).toEqual(["nowhere.to.be.found"]);
  });

  it("does not read inherited properties as messages", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(translator("en")("constructor")).toBe("constructor");
  });
});
