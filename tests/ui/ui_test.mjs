// The built web UI in Debian's Chromium, served with the content policy the program sends, with
// the page shim over a stand-in native side: every script must run under the policy's hashes.
//
//   node ui_test.mjs DIST_DIR SHELL_DEMO IPC_SHIM
import { execFileSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";

const [dist, demo, shimPath] = process.argv.slice(2);
const policy = execFileSync(demo, ["--csp"], { encoding: "utf8" }).trim();
const shim = readFileSync(shimPath, "utf8");
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8", ".woff2": "font/woff2" };

const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
  const file = join(dist, path === "/" ? "/index.html" : path);
  if (!file.startsWith(dist) || !existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream",
    "Content-Security-Policy": policy });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));

// The native side: answers the app version and refuses everything else as the shell would.
const standIn = `
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__violations.push(e.violatedDirective + " " + e.blockedURI));
  window.webkit = { messageHandlers: { halvane: { postMessage: async (text) => {
    const { cmd } = JSON.parse(text);
    return JSON.stringify(cmd === "plugin:app|version" ? { ok: true, value: "1.0.59" }
      : { ok: false, error: "Command " + cmd + " not found" });
  } } } };`;

const failures = [];
const check = (name, ok, detail = "") => {
  console.log(`${ok ? "ok" : "FAILED"} ${name}${ok ? "" : " " + detail}`);
  if (!ok) failures.push(name);
};

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
});
try {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript({ content: standIn + "\n" + shim });
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForSelector(".version", { timeout: 15000 });
  check("the main root renders", (await page.textContent("h1")) === "Halvane");
  check("commands reach the native side", (await page.textContent(".version")) === "1.0.59");
  check("the theme is applied before the first paint",
    ["light", "dark"].includes(await page.evaluate(() => document.documentElement.dataset.theme)));
  const violations = await page.evaluate(() => window.__violations);
  check("no script is refused by the policy", violations.length === 0, JSON.stringify(violations));
  check("no page errors", errors.length === 0, JSON.stringify(errors));
  const inline = await page.evaluate(() => {
    const s = document.createElement("script");
    s.textContent = "window.injected = true";
    document.head.appendChild(s);
    return window.injected === true;
  });
  check("an unhashed inline script does not run", !inline);
} finally {
  await browser.close();
  server.close();
}
console.log(`${6 - failures.length} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
