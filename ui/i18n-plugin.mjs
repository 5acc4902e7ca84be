// Compiles the ICU source catalogs at build time: serves "virtual:halvane-catalogs" to the pages
// and writes the engine check's own small catalog into the generated engine-check.js.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { parse } from "@messageformat/parser";

export const LANGUAGES = ["ru", "en", "zh"];
export const ENGINE_IDS = ["app.name", "engine.title", "engine.text", "engine.version", "engine.steps",
  "engine.download", "engine.quit", "engine.otherTitle", "engine.otherText"];
export const ENGINE_MINIMUM = "111.0.1661.41";

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const VIRTUAL = "virtual:halvane-catalogs";
const RESOLVED = "\0" + VIRTUAL;
const CONFIG_SLOT = "/*HALVANE_ENGINE_CONFIG*/ null";

// Escapes are the catalog author's way to write invisible characters; they are decoded here, in
// literal text only, so that no value passed at run time is ever rewritten.
export const decodeEscapes = (text) =>
  text.replace(/\\u([0-9a-fA-F]{4})|\\x([0-9a-fA-F]{2})/g, (_, u, x) =>
    String.fromCharCode(parseInt(u ?? x, 16)));

function compileTokens(tokens, ctx, inPlural) {
  const out = [];
  const text = (s) => {
    if (typeof out.at(-1) === "string" && out.at(-1) !== "#") out[out.length - 1] += s;
    else out.push(s);
  };
  for (const tok of tokens) {
    switch (tok.type) {
      case "content": {
        text(decodeEscapes(tok.value));
        // A lone "#" part means the count; a literal one must share its part with other text.
        if (inPlural && out.at(-1) === "#") throw new Error("a literal # alone in a plural branch");
        break;
      }
      case "argument":
        if (tok.arg === "app") text(ctx.app);
        else out.push([tok.arg]);
        break;
      case "octothorpe":
        if (!inPlural) throw new Error("# outside a plural");
        out.push("#");
        break;
      case "function":
        if (!["number", "date", "time"].includes(tok.key)) throw new Error(`unknown format ${tok.key}`);
        out.push(tok.param ? [tok.arg, tok.key, tok.param.map((p) => p.value ?? "").join("").trim()]
          : [tok.arg, tok.key]);
        break;
      case "plural":
      case "selectordinal":
      case "select": {
        const branches = {};
        for (const c of tok.cases) {
          const key = c.key.startsWith("=") ? c.key.slice(1) : c.key;
          branches[key] = compileTokens(c.tokens, ctx, tok.type === "select" ? inPlural : true);
        }
        if (!("other" in branches)) throw new Error(`${tok.type} without "other"`);
        out.push([tok.arg, tok.type, branches]);
        break;
      }
      default:
        throw new Error(`unsupported token ${tok.type}`);
    }
  }
  return out;
}

// One message in ICU source form to the runtime's compiled form; throws on bad syntax, naming
// the message.
export function compileMessage(source, { lang, id, app }) {
  try {
    const cardinal = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
    const ordinal = new Intl.PluralRules(lang, { type: "ordinal" }).resolvedOptions().pluralCategories;
    return compileTokens(parse(source, { cardinal, ordinal, strict: false }), { app }, false);
  } catch (e) {
    throw new Error(`message ${id} (${lang}): ${e.message}`);
  }
}

export function compileCatalog(messages, lang) {
  const app = messages["app.name"];
  if (typeof app !== "string" || app.includes("{")) throw new Error(`app.name (${lang}) must be plain text`);
  const out = {};
  for (const [id, source] of Object.entries(messages)) {
    if (typeof source !== "string") throw new Error(`message ${id} (${lang}) is not a text`);
    out[id] = compileMessage(source, { lang, id, app: decodeEscapes(app) });
  }
  return out;
}

export function loadSources(dir = here("./src/i18n/messages/")) {
  return Object.fromEntries(
    LANGUAGES.map((lang) => [lang, JSON.parse(readFileSync(`${dir}/${lang}.json`, "utf8"))]));
}

export const compileAll = (sources = loadSources()) =>
  Object.fromEntries(LANGUAGES.map((lang) => [lang, compileCatalog(sources[lang], lang)]));

// The engine check is ES5 with no runtime: its texts are plain strings with {name} slots.
export function engineConfig(compiled) {
  const texts = {};
  for (const lang of LANGUAGES) {
    texts[lang] = {};
    for (const id of ENGINE_IDS) {
      const parts = compiled[lang][id];
      if (!parts) throw new Error(`message ${id} (${lang}) is missing`);
      texts[lang][id] = parts.map((p) => {
        if (typeof p === "string") return p;
        if (p.length === 1) return `{${p[0]}}`;
        throw new Error(`message ${id} (${lang}) must take plain arguments only`);
      }).join("");
    }
  }
  return { minimum: ENGINE_MINIMUM, texts };
}

export function engineCheckSource(config, template = readFileSync(here("./boot/engine-check.js"), "utf8")) {
  if (!template.includes(CONFIG_SLOT)) throw new Error("engine-check.js has no configuration slot");
  // "</script" and U+2028/9 cannot end up anywhere harmful in a classic script file, but keep
  // the text plain ASCII so its hash never depends on how it is served.
  const json = JSON.stringify(config).replace(/[\u007f-\uffff]/g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
  return template.replace(CONFIG_SLOT, json);
}

export default function halvaneCatalogs() {
  let compiled;
  const sourcesDir = here("./src/i18n/messages/");
  return {
    name: "halvane-catalogs",
    buildStart() {
      compiled = compileAll();
      for (const lang of LANGUAGES) this.addWatchFile(`${sourcesDir}/${lang}.json`);
      this.addWatchFile(here("./boot/engine-check.js"));
    },
    resolveId(id) {
      return id === VIRTUAL ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      compiled ??= compileAll();
      return `export default ${JSON.stringify(compiled)};`;
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "engine-check.js",
        source: engineCheckSource(engineConfig(compiled ?? compileAll())) });
    },
  };
}
