// The catalog compiler: the compiled form, escapes in literal text only, and build failures.
import { describe, expect, it } from "vitest";
import { compileCatalog, compileMessage, engineCheckSource, engineConfig, compileAll } from "./i18n-plugin.mjs";

const ctx = { lang: "en", id: "x", app: "Halvane" };

describe("compileMessage", () => {
  it.each([
    ["plain text", "Hello", ["Hello"]],
    ["argument", "Hi {name}!", ["Hi ", ["name"], "!"]],
    ["product name written in", "Quit {app}", ["Quit Halvane"]],
    ["exact key without '='", "{n, plural, =0 {none} other {# left}}",
      [["n", "plural", { 0: ["none"], other: ["#", " left"] }]]],
    ["select", "{level, select, full {all} other {none}}",
      [["level", "select", { full: ["all"], other: ["none"] }]]],
    ["escapes decoded in literal text", "a\\u00a0b\\x41", ["a\u00a0bA"]],
    ["number format", "{n, number, percent}", [["n", "number", "percent"]]],
  ])("%s", (_, source, want) => {
    expect(compileMessage(source, ctx)).toEqual(want);
  });

  it.each([
    ["bad syntax", "{count, plural, one {x}", /message x \(en\)/],
    ["a plural category the language lacks", "{n, plural, few {x} other {y}}", /message x \(en\)/],
    ["no other case", "{n, select, a {x}}", /message x \(en\)/],
  ])("fails on %s, naming the message", (_, source, error) => {
    expect(() => compileMessage(source, ctx)).toThrow(error);
  });

  it("names the language and id of a bad message in a catalog", () => {
    expect(() => compileCatalog({ "app.name": "H", "bad.one": "{oops" }, "ru"))
      .toThrow(/bad\.one \(ru\)/);
  });
});

describe("engine check configuration", () => {
  it("carries the engine texts of every language as plain strings and the minimum version", () => {
    const config = engineConfig(compileAll());
    expect(config.minimum).toBe("111.0.1661.41");
    expect(config.texts.en["engine.title"]).toBe("Update WebView2");
    expect(config.texts.ru["app.name"]).toBe("Халвейн");
    expect(config.texts.zh["engine.version"]).toContain("{version}");
  });

  it("is written into the template as ASCII", () => {
    const out = engineCheckSource({ texts: { ru: { a: "Халвейн" } } }, "var c = /*HALVANE_ENGINE_CONFIG*/ null;");
    expect(out).toBe('var c = {"texts":{"ru":{"a":"\\u0425\\u0430\\u043b\\u0432\\u0435\\u0439\\u043d"}}};');
  });
});
