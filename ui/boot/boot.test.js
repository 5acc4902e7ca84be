// The two classic boot scripts, run in a bare context over a small stand-in document.
import { readFileSync } from "node:fs";
import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { compileAll, engineCheckSource, engineConfig } from "../i18n-plugin.mjs";

const themeInit = readFileSync(new URL("../public/theme-init.js", import.meta.url), "utf8");
const template = readFileSync(new URL("./engine-check.js", import.meta.url), "utf8");
const engineCheck = engineCheckSource(engineConfig(compileAll()), template);

// Just enough of a document for the boot scripts.
function element(tag) {
  const e = {
    tag, attrs: {}, children: [], listeners: {}, textContent: "", parentNode: null,
    setAttribute: (k, v) => (e.attrs[k] = String(v)),
    getAttribute: (k) => (k in e.attrs ? e.attrs[k] : null),
    appendChild: (c) => (e.children.push(c), (c.parentNode = e), c),
    removeChild: (c) => (e.children.splice(e.children.indexOf(c), 1), (c.parentNode = null), c),
    addEventListener: (n, f) => (e.listeners[n] = f),
  };
  return e;
}
function world({ stored = {}, dark = false, ua = "", platform = "Linux x86_64", features = true,
  languages = ["en-US"], globals = {} } = {}) {
  const html = element("html");
  const body = element("body");
  const root = element("div");
  body.appendChild(root);
  const document = { documentElement: html, body, title: "Halvane", createElement: element,
    getElementById: (id) => (id === "root" && root.parentNode ? root : null) };
  const window = {
    ...globals, document,
    navigator: { userAgent: ua, platform, languages },
    localStorage: { getItem: (k) => (k in stored ? stored[k] : null) },
    matchMedia: (q) => ({ matches: q.includes("dark") && dark }),
    CSS: features ? { supports: (p, v) => features === true || !v.startsWith(features) } : undefined,
    CSSLayerBlockRule: features ? function () {} : undefined,
    close() { window.closed = true; },
  };
  return { window, document, html, body, root, localStorage: window.localStorage };
}
const run = (source, w) => runInNewContext(source, { ...w, window: w.window }) ?? w;
const texts = (node) => [node.textContent, ...node.children.flatMap(texts)].filter(Boolean);

describe("theme-init", () => {
  it.each([
    ["a stored dark theme on a light system", { stored: { "brellix.theme": '"dark"' } }, "dark", null],
    ["a bad value follows the dark system", { stored: { "brellix.theme": '"sepia"' }, dark: true }, "dark", null],
    ["unreadable JSON follows the light system", { stored: { "brellix.theme": "{" } }, "light", null],
    ["the pill view", { globals: { __BRELLIX_PILL__: {} } }, "light", "pill"],
    ["the request window", { globals: { __BRELLIX_INCOMING__: {} }, dark: true }, "dark", "incoming"],
  ])("%s", (_, given, theme, view) => {
    const w = world(given);
    run(themeInit, w);
    expect([w.html.getAttribute("data-theme"), w.html.getAttribute("data-view")]).toEqual([theme, view]);
  });
});

const CHROME = (v) => `Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/${v}.0.0.0 Safari/537.36`;
const WEBKIT = "Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

describe("engine check", () => {
  it.each([
    ["Chrome 110 fails with every feature", { ua: CHROME(110) }, true],
    ["Chrome 111 passes", { ua: CHROME(111) }, false],
    ["no Chrome/ and every feature passes", { ua: WEBKIT }, false],
    ["no Chrome/ and no oklch fails", { ua: WEBKIT, features: "oklch" }, true],
    ["no Chrome/ and no color-mix fails", { ua: WEBKIT, features: "color-mix" }, true],
    ["no style-feature interface fails", { ua: WEBKIT, features: false }, true],
    ["the pill never checks", { ua: CHROME(90), globals: { __BRELLIX_PILL__: {} } }, false],
    ["the request window never checks", { ua: CHROME(90), globals: { __BRELLIX_INCOMING__: {} } }, false],
  ])("%s", (_, given, old) => {
    const w = world(given);
    run(engineCheck, w);
    expect([w.window.__BRELLIX_OLD_ENGINE__ === true, w.root.parentNode === w.body]).toEqual([old, !old]);
  });

  it("does nothing without its configuration", () => {
    const w = world({ ua: CHROME(90) });
    run(template, w);
    expect(w.window.__BRELLIX_OLD_ENGINE__).toBeUndefined();
  });

  it("shows the Windows card with the Edge version in the stored language", () => {
    const w = world({ ua: `${CHROME(109)} Edg/109.0.1518.78`, platform: "Win32", dark: true,
      stored: { "brellix.locale": '"ru"' }, languages: ["en-US"] });
    w.html.setAttribute("data-theme", "dark");
    run(engineCheck, w);
    const all = texts(w.body).join("\n");
    expect(all).toContain("Обновите WebView2");
    expect(all).toContain("Установлена версия 109.0.1518.78, нужна 111.0.1661.41 или новее.");
    expect(all).toContain("https://developer.microsoft.com/microsoft-edge/webview2/");
    expect(w.document.title).toBe("Халвейн");
    expect(w.html.getAttribute("lang")).toBe("ru");
    expect(w.body.attrs.style).toContain("#121418");
  });

  it("shows the other card elsewhere, in the first known preferred language, and closes", () => {
    const w = world({ ua: CHROME(100), languages: ["de-DE", "zh-TW"] });
    run(engineCheck, w);
    const all = texts(w.body);
    expect(all).toContain("请更新系统");
    expect(all.join("\n")).not.toContain("WebView2");
    expect(w.html.getAttribute("lang")).toBe("zh-CN");
    const card = w.body.children.find((c) => c.attrs["data-testid"] === "engine-card");
    card.children.at(-1).listeners.click();
    expect(w.window.closed).toBe(true);
  });

  it("is written in ES5", () => {
    const code = template.replace(/\/\/.*$/gm, "").replace(/"(?:[^"\\]|\\.)*"/g, '""');
    expect(code).not.toMatch(/=>|\blet\b|\bconst\b|`|\.\.\.|\bclass\b/);
  });
});
