// The real application under test: a private X server with openbox, a throwaway keyring on the
// session bus run.sh started, both services on loopback, and brellix-desktop driven through
// WebKit's own WebDriver attached to the program's inspector port (the rig, not the driver, owns
// the program: a session the driver launched would SIGKILL it when deleted).
//
// The binaries come from the environment run.sh sets: HALVANE_APP, HALVANE_RV, HALVANE_ACCOUNT,
// HALVANE_XSHOT, and HALVANE_TRAY_HOST for a rig with a tray host.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync } from "node:fs";
import { createServer, connect } from "node:net";
import { constants, tmpdir } from "node:os";
import { join } from "node:path";
import { newSession } from "./webdriver.mjs";

const bin = {
  app: process.env.HALVANE_APP,
  rv: process.env.HALVANE_RV,
  account: process.env.HALVANE_ACCOUNT,
  xshot: process.env.HALVANE_XSHOT,
  trayHost: process.env.HALVANE_TRAY_HOST,
};

// How a page tells which window it runs in.
const windowProbes = {
  main: "return !('__BRELLIX_PILL__' in window) && !('__BRELLIX_INCOMING__' in window);",
  pill: "return '__BRELLIX_PILL__' in window;",
  incoming: "return '__BRELLIX_INCOMING__' in window;",
};

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// `promise`'s value, or null once `ms` have passed. The bound's timer goes with the answer: left
// running, it held node (and the file's test) up to its full length after the last case.
function within(ms, promise) {
  let timer;
  const bound = new Promise((resolve) => (timer = setTimeout(resolve, ms, null)));
  return Promise.race([promise, bound]).finally(() => clearTimeout(timer));
}

// Ends `child`: SIGTERM, then SIGKILL if it is still there 10 s later. Whether it needed the SIGKILL.
export async function end(child) {
  if (child.exitCode !== null || child.signalCode !== null) return false;
  child.kill("SIGTERM");
  if ((await within(10_000, child.exited)) !== null) return false;
  child.kill("SIGKILL");
  await child.exited;
  return true;
}

// Polls `check` until it answers something truthy; that answer, or an error naming `what` (a text,
// or a function answering one once it is needed).
export async function waitUntil(what, check, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await pause(50);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const c = connect(port, "127.0.0.1");
    c.once("connect", () => (c.destroy(), resolve(true)));
    c.once("error", () => resolve(false));
  });
}

// A child whose output lines are kept; `line(re)` waits for the first matching one, `line(re, ms,
// from)` for the first one from line number `from` on (`mark()` numbers the next line to come).
export function start(cmd, args, options = {}) {
  const child = spawn(cmd, args, { stdio: ["pipe", "pipe", "pipe", ...(options.extra || [])], ...options });
  child.out = "";
  child.err = "";
  child.stdout.on("data", (d) => (child.out += d));
  child.stderr.on("data", (d) => (child.err += d));
  child.exited = new Promise((r) =>
    child.once("exit", (code, signal) => r(code ?? 128 + (constants.signals[signal] || 0))));
  child.line = (re, ms = 10_000, from = 0) =>
    waitUntil(`${cmd} to print ${re}`, () => child.out.split("\n").slice(from).find((l) => re.test(l)), ms);
  child.mark = () => child.out.split("\n").length - 1;
  return child;
}

export function run(cmd, args, env) {
  return new Promise((resolve) => {
    execFile(cmd, args, { env }, (error, stdout, stderr) =>
      resolve({ status: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });
}

// A private X server of `size` ("WxHxDEPTH"): {display, xvfb, stop()}.
export async function startXvfb(size = "1600x1000x24", extra = []) {
  const xvfb = start("Xvfb", ["-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp", ...extra],
    { extra: ["pipe"] });
  let number = "";
  xvfb.stdio[3].on("data", (d) => (number += d));
  await waitUntil("Xvfb's display number", () => number.includes("\n"));
  const stop = () => end(xvfb);
  return { display: ":" + number.trim(), xvfb, stop };
}

// Xvfb on a display number of its choosing with openbox managing it: {display, xvfb, openbox}.
export async function startX(dir, extra = [], screen = "1600x1000x24") {
  const { display, xvfb } = await startXvfb(screen, extra);
  const mark = join(dir, "openbox-ready");
  const openbox = start("openbox", ["--sm-disable", "--startup", `touch ${mark}`],
    { env: { ...process.env, DISPLAY: display } });
  await waitUntil("openbox to manage the screen", () => existsSync(mark));
  return { display, xvfb, openbox };
}

async function startServices(dir, accountArgs) {
  const account = start(bin.account, ["--listen", "127.0.0.1:0", "--state", join(dir, "account"), ...accountArgs]);
  const api = (await account.line(/^listening on /)).replace("listening on ", "");
  const key = (await account.line(/^ticket key /)).replace("ticket key ", "");
  const rv = start(bin.rv, ["--listen", "127.0.0.1:0", "--state", join(dir, "rv"), "--ticket-key", key]);
  const rvAddress = (await rv.line(/listening on/)).match(/listening on ([0-9.]+:[0-9]+)/)[1];
  return { processes: [rv, account], services: { rv: rvAddress, api, mail: join(dir, "account", "mail.txt") } };
}

// The stand-in tray host on the session bus: {labels(), click(label), stop()}.
async function startTrayHost(env) {
  if (!bin.trayHost) throw new Error("HALVANE_TRAY_HOST is not set");
  const host = start(bin.trayHost, [], { env });
  await host.line(/^watching$/);
  let seen = 0;
  // The first line matching `re` that came after the lines already answered.
  const next = async (re) => {
    const line = await waitUntil(`the tray host to answer ${re}`, () => {
      const lines = host.out.split("\n").slice(seen, -1);
      const i = lines.findIndex((l) => re.test(l));
      if (i < 0) return null;
      seen += i + 1;
      return lines[i];
    });
    return line;
  };
  const ask = async (command, re) => {
    host.stdin.write(command + "\n");
    return next(re);
  };
  return {
    // The item's menu labels once an item is registered, "-" for a separator.
    labels: async () => {
      // The page sends its texts once mounted, which may take a while on a loaded machine.
      await host.line(/^item /, 30_000);
      return JSON.parse((await ask("labels", /^labels /)).slice("labels ".length));
    },
    // True when the entry was there to click.
    click: async (label) => (await ask(`click ${label}`, /^(clicked|missing) /)).startsWith("clicked "),
    stop: async () => {
      host.stdin.end();
      if ((await within(10_000, host.exited)) === null) await end(host);
    },
  };
}

// `trayHost`: a desktop tray host runs before the program starts (rig.tray); `accountArgs`: more
// flags of the account service ("--updates DIR"); `xArgs`: more arguments of the X server
// ("-extension", "MIT-SHM").
export async function startRig({ args = [], env = {}, trayHost = false, accountArgs = [], xArgs = [] } = {}) {
  const root = mkdtempSync(join(tmpdir(), "halvane-rig-"));
  const dirs = { root };
  for (const d of ["home", "data", "cache", "state", "config", "account", "rv", "shots"]) {
    dirs[d] = join(root, d);
    mkdirSync(dirs[d], { recursive: true });
  }
  dirs.runtime = process.env.XDG_RUNTIME_DIR || `/run/user/${process.getuid()}`;
  const x = await startX(root, xArgs);
  const { processes, services } = await startServices(root, accountArgs);
  const baseEnv = {
    ...process.env,
    DISPLAY: x.display,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_STATE_HOME: dirs.state,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
    BRELLIX_RV: services.rv,
    BRELLIX_API_URL: services.api,
    // Xvfb has no GPU: WebKit's accelerated compositing would draw every layer through Mesa's
    // software GL, more than half of a rig's CPU, for the same pixels.
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  };
  const keyring = await new Promise((resolve) => {
    const k = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env: baseEnv });
    k.stdin.end(`rig-${Math.random().toString(36).slice(2)}`);
    k.on("exit", resolve);
  });
  if (keyring !== 0) throw new Error("gnome-keyring-daemon did not start");

  const rig = { display: x.display, services, dirs, env: baseEnv, pid: 0 };
  if (trayHost) rig.tray = await startTrayHost(baseEnv);
  let program = null, driver = null, session = null, compositor = null;
  // Window label -> the session's handle that last showed it.
  const lastHandle = new Map();

  async function open(opts) {
    const inspector = await freePort();
    program = start(bin.app, opts.args ?? args, {
      env: { ...baseEnv, ...env, ...(opts.env || {}),
        WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ZENTRA_AUTOMATION: "1" },
    });
    rig.pid = program.pid;
    await waitUntil("the program's inspector port", async () =>
      program.exitCode === null ? accepts(inspector) : Promise.reject(new Error(`the program ended: ${program.err}`)), 20_000);
    const port = await freePort();
    driver = start("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspector}`]);
    await waitUntil("WebKitWebDriver to listen", () => accepts(port));
    session = await newSession(`http://127.0.0.1:${port}`);
    lastHandle.clear();
  }

  // Every wait of a shutdown is bounded: a program that hangs in its own fails the case that
  // stopped it, saying so, instead of holding the whole file until ctest's time limit.
  const hung = [];
  async function close(ms) {
    let status = program.exitCode !== null ? program.exitCode : await within(ms, program.exited);
    if (status === null) {
      program.kill("SIGTERM");
      status = await within(10_000, program.exited);
      if (status === null) {
        hung.push("brellix-desktop did not end within 10 s of SIGTERM");
        program.kill("SIGKILL");
        status = await program.exited;
      }
    }
    // The driver's end of a session whose program is gone is not the program's to answer.
    await within(5_000, session.close().catch(() => {}));
    await end(driver);
    return status;
  }
  const throwIfHung = () => {
    if (hung.length) throw new Error(hung.splice(0).join("; "));
  };

  // Once the element `css` is on the page and has held its place for four looks in a row: parts
  // of a page that come in later move what is below them, and a click aimed before they settle
  // lands beside its element.
  const still = async (css, ms = 30_000) => {
    let place = null;
    let looks = 0;
    await waitUntil(`${css} to hold still`, async () => {
      const now = await session.exec("const e = document.querySelector(arguments[0]); if (!e) return null;" +
        "const r = e.getBoundingClientRect(); return `${r.x},${r.y},${r.width},${r.height}`;", css);
      looks = now !== null && now === place ? looks + 1 : 0;
      place = now;
      return looks >= 4;
    }, ms);
  };

  rig.page = {
    exec: (script, ...a) => session.exec(script, ...a),
    execAsync: (script, ...a) => session.execAsync(script, ...a),
    find: (css) => session.find(css),
    still,
    // Once the element is there and holds still: a page's later parts move what is below them.
    click: async (css) => {
      await still(css);
      await session.click(css);
    },
    type: (css, text) => session.type(css, text),
    screenshot: (css) => session.screenshot(css),
    waitFor: (script, ms = 15_000) => waitUntil(`page condition ${script}`, () => session.exec(script), ms),
    // Switches the session to the view of window `label`: the small windows' pages carry their
    // injected global, the main window's page neither. Waits for the window to appear.
    // The handle that last showed the window is tried first: a scan costs a switch and a script
    // for every window, and the rigs switch windows in their polling loops.
    switchTo: async (label) => {
      const probe = windowProbes[label];
      if (!probe) throw new Error(`no window label ${label}`);
      const shows = async (handle) =>
        (await session.switchTo(handle).then(() => true, () => false)) && (await session.exec(probe).catch(() => false));
      if (lastHandle.has(label) && await shows(lastHandle.get(label))) return;
      await waitUntil(`the window ${label} in the session`, async () => {
        for (const handle of await session.handles()) {
          if (!(await shows(handle))) continue;
          lastHandle.set(label, handle);
          return true;
        }
        return false;
      });
    },
  };

  // A command through the page's own bridge, as the page's scripts send it.
  rig.invoke = async (cmd, a = {}, label = "main") => {
    if (label !== "main") await rig.page.switchTo(label);
    // The driver awaits a returned promise.
    const answer = await session.exec(
      "const [cmd, args] = arguments;" +
        "return window.__HALVANE_IPC__.invoke(cmd, args).then(" +
        "(value) => ({ ok: true, value: value === undefined ? null : value })," +
        "(error) => ({ ok: false, error: String(error) }));",
      cmd, a);
    if (label !== "main") await rig.page.switchTo("main");
    return answer;
  };

  // An X-level picture of the window `label` of the program: {status, xid, width, height, flat, title}.
  rig.xshot = async (label, file, wait = 20) => {
    const r = await run(bin.xshot, ["--pid", String(rig.pid), "--role", label, "--wait", String(wait), file],
      { ...process.env, DISPLAY: x.display });
    const m = r.stdout.match(/^window (0x[0-9a-f]+) (\d+)x(\d+) flat ([01]) title "(.*)"$/m);
    return m ? { status: r.status, xid: m[1], width: +m[2], height: +m[3], flat: m[4] === "1", title: m[5] }
             : { status: r.status, error: r.stderr };
  };

  // A second launch with `a`: its exit status.
  rig.launch = async (a = []) => {
    const r = await run(bin.app, a, { ...baseEnv, ...env });
    if (r.status !== 0) console.error(`second launch ${JSON.stringify(a)}: ${r.status}: ${r.stderr}`);
    return r.status;
  };

  // The page's own quit, bounded like the rest of a shutdown.
  const quit = () => within(10_000, rig.invoke("quit_app").catch(() => {}));

  rig.restart = async (opts = {}) => {
    await quit();
    await close(10_000);
    throwIfHung();
    await open(opts);
  };

  // Ends the program (quit_app, then SIGTERM after 10 s; one still there 10 s after that is killed
  // and fails the case) and everything the rig started; the program's exit status.
  rig.stop = async () => {
    if (program.exitCode === null) await quit();
    const status = await close(10_000);
    if (rig.tray) await rig.tray.stop();
    await rig.stopCompositor();
    for (const p of [...processes, x.openbox, x.xvfb]) await end(p);
    // The program's web processes may still be closing their caches in there; a folder left in
    // the temporary folder is said, not a failure of the case that ran.
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 20 });
    } catch (e) {
      console.log(`# left ${root}: ${e.message}`);
    }
    throwIfHung();
    return status;
  };

  rig.xdotool = (...a) => run("xdotool", a, { ...process.env, DISPLAY: x.display });

  // The X window `xid`'s place and size on the screen: {x, y, width, height}.
  rig.geometry = async (xid) => {
    const r = await rig.xdotool("getwindowgeometry", "--shell", String(parseInt(xid, 16)));
    const v = Object.fromEntries(r.stdout.trim().split("\n").map((l) => l.split("=")).map(([k, n]) => [k, +n]));
    return { x: v.X, y: v.Y, width: v.WIDTH, height: v.HEIGHT };
  };

  // The screen's colour at px,py as shown, "RRGGBB".
  rig.pixel = async (px, py) => {
    const r = await run(bin.xshot, ["--pixel", `${px},${py}`], { ...process.env, DISPLAY: x.display });
    if (r.status !== 0) throw new Error(`no pixel at ${px},${py}: ${r.stderr}`);
    return r.stdout.trim().replace("pixel ", "");
  };

  // Runs `script` in the page of window `label`, then switches back to "main".
  rig.inWindow = async (label, script) => {
    await rig.page.switchTo(label);
    try {
      return await rig.page.exec(script);
    } finally {
      await rig.page.switchTo("main");
    }
  };

  // The centre on the screen of the element with test id `id` in the page of window `label`,
  // whose X window is at `g` ({x, y}); null while the page does not show it.
  rig.onScreen = async (label, id, g) => {
    const at = await rig.inWindow(label, `const e = document.querySelector('[data-testid="${id}"]'); if (!e) return null;` +
      "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, window.devicePixelRatio];");
    return at && { cx: Math.round(g.x + at[0] * at[2]), cy: Math.round(g.y + at[1] * at[2]) };
  };

  // Starts xcompmgr (plain: it blends transparent pixels) on the rig's screen, once it composites.
  rig.startCompositor = async () => {
    compositor = start("xcompmgr", [], { env: { ...process.env, DISPLAY: x.display } });
    // It names the window it holds the compositing selection with.
    await waitUntil("xcompmgr to composite the screen", async () =>
      (await rig.xdotool("search", "--name", "^xcompmgr$")).status === 0);
  };
  rig.stopCompositor = async () => {
    if (!compositor) return;
    await end(compositor);
    compositor = null;
  };
  rig.programLog = () => program.err;
  rig.exited = () => (program.exitCode !== null ? program.exitCode : null);
  rig.programExited = () => program.exited;

  await open({ args });
  return rig;
}
