// The three source catalogs against each other and against the compiler.
import { describe, expect, it } from "vitest";
import { parse } from "@messageformat/parser";
import { compileAll, loadSources, LANGUAGES } from "../../i18n-plugin.mjs";

const sources = loadSources();
const compiled = compileAll(sources);
const en = Object.keys(sources.en);

function argNames(tokens, names = new Set()) {
  for (const tok of tokens) {
    if (tok.arg !== undefined) names.add(tok.arg);
    for (const c of tok.cases ?? []) argNames(c.tokens, names);
  }
  return names;
}

function pluralKeys(tokens, out = []) {
  for (const tok of tokens) {
    if (tok.type === "plural") out.push(tok.cases.map((c) => c.key).filter((k) => !k.startsWith("=")));
    for (const c of tok.cases ?? []) pluralKeys(c.tokens, out);
  }
  return out;
}

const REQUIRED_CATEGORIES = { ru: ["one", "few", "many", "other"], en: ["one", "other"], zh: ["other"] };

describe("catalogs", () => {
  it.each(LANGUAGES)("%s has the same ids in the same order as en", (lang) => {
    expect(Object.keys(sources[lang])).toEqual(en);
  });

  it.each(en)("%s takes the same arguments in every language", (id) => {
    const [first, ...rest] = LANGUAGES.map((lang) => [...argNames(parse(sources[lang][id]))].sort());
    for (const names of rest) expect(names).toEqual(first);
  });

  it.each(LANGUAGES)("%s covers its plural categories", (lang) => {
    for (const id of en)
      for (const keys of pluralKeys(parse(sources[lang][id])))
        expect([id, keys.sort()]).toEqual([id, [...REQUIRED_CATEGORIES[lang]].sort()]);
  });

  it.each(LANGUAGES)("%s has the product name written in and no app argument left", (lang) => {
    const text = JSON.stringify(compiled[lang]);
    expect(text).not.toContain('["app"]');
    expect(text).not.toContain("{app}");
    expect(compiled[lang]["menu.quit"].join("")).toContain(sources[lang]["app.name"]);
  });

  it("joins the Russian units with a no-break space and the English and Chinese kbps with a space", () => {
    for (const id of en.filter((id) => id.startsWith("unit."))) {
      expect(sources.ru[id]).toMatch(/^\{value\}\u00a0\S/);
    }
    expect(sources.en["unit.kbps"]).toBe("{value} kbps");
    expect(sources.zh["unit.kbps"]).toBe("{value} kbps");
  });

  it("names the product per language", () => {
    expect(LANGUAGES.map((l) => sources[l]["app.name"])).toEqual(["Халвейн", "Halvane", "Halvane"]);
  });
});
