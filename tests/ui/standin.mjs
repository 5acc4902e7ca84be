// The stand-in native side for page tests: the built UI served under the program's content
// policy, the real page shim over a double of the shell's message handler, and a native side that
// is either scripted by the test or the binding tool itself (`halvane-binding run`).
//
// Environment: HALVANE_UI_DIST (the built UI), HALVANE_SHELL_DEMO (prints the policy),
// HALVANE_IPC_SHIM (the page shim); live mode also HALVANE_BINDING_BIN, HALVANE_ACCOUNT_BIN and
// HALVANE_RENDEZVOUS_BIN.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8", ".woff2": "font/woff2", ".png": "image/png" };

// Serves DIST with the policy on every reply; answers {server, origin}.
export async function serveDist(dist, policy) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    const file = join(dist, path === "/" ? "/index.html" : path);
    if (!file.startsWith(dist) || !existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": policy });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Every case has a context of its own, so a renderer started ahead for the next page (the spare)
// is never the one used, and the pages have one origin, so no process per site is needed: each was
// a renderer started for nothing. Debian's headless shell is the same Blink without the browser
// around it: the page files cost half the CPU they did in the full browser's headless mode.
export const launchChromium = () => chromium.launch({
  executablePath: "/usr/bin/chromium-headless-shell",
  args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    "--disable-features=SpareRendererForSitePerProcess", "--disable-site-isolation-trials"],
});

let served = null;
function site() {
  if (!served) {
    const env = (name) => {
      if (!process.env[name]) throw new Error(`standin: ${name} is not set`);
      return process.env[name];
    };
    const policy = execFileSync(env("HALVANE_SHELL_DEMO"), ["--csp"], { encoding: "utf8" }).trim();
    served = serveDist(env("HALVANE_UI_DIST"), policy).then((s) => {
      s.server.unref();
      return { ...s, shim: readFileSync(env("HALVANE_IPC_SHIM"), "utf8") };
    });
  }
  return served;
}

const INIT_GLOBALS = { pill: "__BRELLIX_PILL__", incoming: "__BRELLIX_INCOMING__" };
const isBuiltin = (cmd) => cmd.startsWith("plugin:");

// The commands the shell answers itself.
function builtin(cmd) {
  if (cmd === "plugin:app|version") return "1.0.59";
  if (cmd === "plugin:app|name") return "Halvane";
  if (cmd === "plugin:window|is_maximized") return false;
  if (cmd === "plugin:notification|is_permission_granted") return true;
  if (cmd === "plugin:autostart|is_enabled") return false;
  return null;
}

class Native {
  constructor(page, label, tool) {
    this.page = page;
    this.label = label;
    this.tool = tool;
    this.handlers = new Map();
    this.log = [];
    this.waiters = [];
    this.missingIds = new Set();
    this.pageErrors = [];
  }

  handle(cmd, fn) {
    this.handlers.set(cmd, fn);
  }

  calls(cmd) {
    return this.log.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  // Resolves with the arguments of the first call of `cmd` that `pred` accepts, made or to come;
  // rejects naming the command after `ms`, so a missed call fails its case instead of the file's
  // time limit.
  waitForCall(cmd, pred = () => true, ms = 30_000) {
    const found = this.log.find((c) => c.cmd === cmd && pred(c.args));
    if (found) return Promise.resolve(found.args);
    return new Promise((resolve, reject) => {
      const waiter = { cmd, pred, resolve: (args) => { clearTimeout(timer); resolve(args); } };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no call of ${cmd} within ${ms / 1000} s`));
      }, ms);
      this.waiters.push(waiter);
    });
  }

  async receive(text) {
    const { cmd, args } = JSON.parse(text);
    this.log.push({ cmd, args });
    this.waiters = this.waiters.filter((w) => {
      if (w.cmd !== cmd || !w.pred(args)) return true;
      w.resolve(args);
      return false;
    });
    try {
      const value = await this.answer(cmd, args);
      return JSON.stringify({ ok: true, value: value ?? null });
    } catch (e) {
      return JSON.stringify({ ok: false, error: typeof e === "string" ? e : String(e?.message ?? e) });
    }
  }

  answer(cmd, args) {
    if (this.handlers.has(cmd)) return this.handlers.get(cmd)(args, { label: this.label });
    if (isBuiltin(cmd)) return builtin(cmd);
    if (this.tool) return this.tool.call(this, cmd, args);
    throw `Command ${cmd} not found`;
  }

  deliver(message) {
    return this.page.evaluate((t) => window.__HALVANE_IPC__.deliver(t), JSON.stringify(message));
  }

  emit(event, payload = null) {
    return this.deliver({ kind: "event", event, payload });
  }

  channel(id) {
    return {
      send: (message) => this.deliver({ kind: "channel", id, message }),
      end: () => this.deliver({ kind: "channel", id, end: true }),
    };
  }

  async missing() {
    let inPage = [];
    try {
      inPage = await this.page.evaluate(() => window.__HALVANE_MISSING__ ?? []);
    } catch {
      // the page is gone; what the console said still counts
    }
    return [...new Set([...this.missingIds, ...inPage])];
  }
}

async function newContext(browser, options, origin) {
  const context = await browser.newContext(options);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  return context;
}

// The contexts of a file's cases, each kept for a later case with the same options: a new context
// costs its case most of a second of CPU. Chromium tears down what a context had, its renderers
// among it, once its last page closes, so a kept context keeps its last case's page, blank, until
// the next case's page is open. A kept context holds one case's page at a time and goes back with
// its origin's storage and its cookies cleared, so that a case sees what a new context would show
// it. A context that a case reached for, or whose clock it reached for (a clock once installed stays
// the context's), is closed after that case instead, as is one the page opened another window in.
function contextPool(browser) {
  const idle = new Map();
  return {
    // {context, page, release()}: the page in a kept or new context; release() ends the case's use.
    async take(options, origin) {
      const key = JSON.stringify(options);
      const kept = idle.get(key)?.pop();
      const context = kept?.context ?? await newContext(browser, options, origin);
      const page = await context.newPage();
      await kept?.blank.close();
      let own = false;
      const clock = page.clock;
      Object.defineProperty(page, "clock", { configurable: true, get: () => ((own = true), clock) });
      const handed = new Proxy(context, {
        get: (target, name) => {
          own = true;
          const value = Reflect.get(target, name, target);
          return typeof value === "function" ? value.bind(target) : value;
        },
      });
      const release = async () => {
        try {
          if (own || context.pages().length > 1) throw new Error("the case's own");
          // Away from the page first, so that nothing it runs writes after the storage is cleared.
          await page.goto("about:blank");
          const session = await context.newCDPSession(page);
          await session.send("Storage.clearDataForOrigin", { origin, storageTypes: "all" });
          await session.detach();
          await context.clearCookies();
          idle.set(key, [...(idle.get(key) ?? []), { context, blank: page }]);
        } catch {
          await context.close();
        }
      };
      return { context: handed, page, release };
    },
  };
}

// A page as the window `label` would show it, in a new context of `browser`, or in one of `pool`'s
// unless the case runs on the test's clock; {page, native, context, release()}, where release()
// ends the page and its context's use.
export async function openPage(browser, { label = "main", globals = {}, query = "", languages = ["ru-RU"],
  colorScheme = "light", tool = null, viewport = { width: 1280, height: 800 }, userAgent, storage = {}, handlers = {},
  clock = null, pausedAt = null, reducedMotion = "no-preference" } = {}, pool = null) {
  const { origin, shim } = await site();
  const options = { locale: languages[0] ?? "en-US", colorScheme, viewport, reducedMotion,
    ...(userAgent ? { userAgent } : {}) };
  let context, page, release;
  if (pool && clock === null && pausedAt === null) {
    ({ context, page, release } = await pool.take(options, origin));
  } else {
    context = await newContext(browser, options, origin);
    page = await context.newPage();
    release = () => context.close();
  }
  const native = new Native(page, label, tool);
  for (const [cmd, fn] of Object.entries(handlers)) native.handle(cmd, fn);
  page.on("console", (m) => {
    const hit = /^Halvane: missing message (.+)$/.exec(m.text());
    if (hit) native.missingIds.add(hit[1]);
  });
  page.on("pageerror", (e) => native.pageErrors.push(String(e)));
  await page.exposeBinding("__halvaneNative", (_, text) => native.receive(text));
  const init = { ...globals };
  if (INIT_GLOBALS[label] && !(INIT_GLOBALS[label] in init)) init[INIT_GLOBALS[label]] = {};
  await page.addInitScript({ content: `
    Object.defineProperty(window, "__HALVANE_LANGUAGES__",
      { value: Object.freeze(${JSON.stringify(languages)}), enumerable: true });
    for (const [k, v] of Object.entries(${JSON.stringify(init)}))
      Object.defineProperty(window, k, { value: v, enumerable: true });
    if (!sessionStorage.getItem("standin.seeded")) {
      sessionStorage.setItem("standin.seeded", "1");
      for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);
    }
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(e.violatedDirective + " " + e.blockedURI));
    window.webkit = { messageHandlers: { halvane: { postMessage: (text) => window.__halvaneNative(text) } } };
  ` });
  await page.addInitScript({ content: shim });
  tool?.attach(native);
  // A page on the test's clock: its timers run only when the test moves the clock.
  if (clock) await page.clock.install(clock);
  // A virtual clock, paused from the first script on at `pausedAt`: only runFor moves it.
  if (pausedAt !== null) {
    await page.clock.install({ time: new Date(+pausedAt - 60_000) });
    await page.clock.pauseAt(pausedAt);
  }
  await page.goto(`${origin}/index.html${query}`);
  return { page, native, context, release };
}

// On a paused clock: moves it a millisecond at a time until the element is there (React reveals a
// lazy root after a delay of its own), so that the element's timers start from a known time.
// The page's lazy parts are fetched first, without moving the clock, so the element comes at the
// same page time however slow the machine. The steps run inside the page on the clock Playwright
// installed there, each followed by a real task for React's work: through page.clock each step
// was two round trips and one more script for every later document, hundreds per case. Unlike
// page.clock.runFor, these steps are not replayed into a reloaded page.
// A page without the test's clock takes the steps through page.clock, which installs one.
export async function mounted(page, testId) {
  await page.waitForLoadState("networkidle");
  const stepped = await page.evaluate(async (selector) => {
    if (!globalThis.__pwClock) return false;
    const { controller, builtins } = globalThis.__pwClock;
    const task = () => new Promise((resolve) => builtins.setTimeout(resolve, 0));
    for (let i = 0; i < 2000 && !document.querySelector(selector); i++) {
      await controller.runFor(1);
      await task();
    }
    await task();
    return true;
  }, `[data-testid=${JSON.stringify(testId)}]`);
  if (!stepped) {
    for (let i = 0; i < 2000 && (await page.getByTestId(testId).count()) === 0; i++) await page.clock.runFor(1);
  }
  await page.getByTestId(testId).waitFor();
}

// ---- live mode: the binding tool as the native side (binding_tool.mjs) ----

export { settleBook, startBindingTool } from "./binding_tool.mjs";

// One browser for the file, and contexts kept for the cases (contextPool); a case fails on missing
// ids, page errors and refused scripts.
export function pageSuite({ before, after, afterEach }) {
  const state = { browser: null, pool: null, open: [] };
  before(async () => {
    state.browser = await launchChromium();
    state.pool = contextPool(state.browser);
  });
  after(async () => {
    await state.browser?.close();
  });
  afterEach(async () => {
    const open = state.open.splice(0);
    const problems = [];
    for (const { page, native, release } of open) {
      const missing = await native.missing();
      if (missing.length) problems.push(`missing messages: ${missing.join(", ")}`);
      if (native.pageErrors.length) problems.push(`page errors: ${native.pageErrors.join("; ")}`);
      const refused = await page.evaluate(() => window.__violations ?? []).catch(() => []);
      if (refused.length) problems.push(`refused by the policy: ${refused.join("; ")}`);
      await release();
    }
    if (problems.length) throw new Error(problems.join("\n"));
  });
  return {
    async open(options) {
      const opened = await openPage(state.browser, options, state.pool);
      state.open.push(opened);
      return opened;
    },
  };
}
