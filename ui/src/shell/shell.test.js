// The native helpers, probes, adapter gates and the log bridge over a stand-in bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listen } from "./native.js";
import { buildAdapters, engineFacts, gate, OS_MANAGED, probe, resetProbes, scenario } from "./probes.js";
import { applyBackground, bringToFront, log, sendShellTexts, setWindowTheme } from "./helpers.js";
import { installLogBridge } from "./logBridge.js";

let calls;
let answer;
function bridge({ confirm } = {}) {
  const listeners = new Map();
  return {
    invoke: vi.fn((cmd, args) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    }),
    listen(event, fn) {
      listeners.set(event, fn);
      const stop = () => listeners.delete(event);
      return confirm ? confirm.then(() => stop) : stop;
    },
    fire: (event, payload) => listeners.get(event)?.({ event, payload }),
    has: (event) => listeners.has(event),
  };
}

beforeEach(() => {
  calls = [];
  answer = () => Promise.resolve(null);
  globalThis.window = { __HALVANE_IPC__: bridge() };
  resetProbes();
});
afterEach(() => {
  delete globalThis.window;
});

describe("log", () => {
  it("cuts a 5,000-character line to its first 2,000", () => {
    log("a".repeat(1990) + "b".repeat(3010));
    expect(calls).toEqual([["debug_log", { message: "a".repeat(1990) + "b".repeat(10) }]]);
  });

  it("swallows a rejected send without sending anything else", async () => {
    answer = () => Promise.reject("no");
    log("x");
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toHaveLength(1);
  });
});

describe("helpers", () => {
  it.each([
    ["background settings, start at login on", () => applyBackground({ closeToTray: false, autostart: true }),
      [["set_close_to_tray", { enabled: false }], ["plugin:autostart|enable", undefined]]],
    ["background settings, start at login off", () => applyBackground({ closeToTray: true, autostart: false }),
      [["set_close_to_tray", { enabled: true }], ["plugin:autostart|disable", undefined]]],
    ["the system theme", () => setWindowTheme("system"), [["plugin:window|set_theme", { value: null }]]],
    ["a chosen theme", () => setWindowTheme("dark"), [["plugin:window|set_theme", { value: "dark" }]]],
    ["bringing to front", () => bringToFront(),
      [["plugin:window|show", undefined], ["plugin:window|unminimize", undefined], ["plugin:window|set_focus", undefined]]],
  ])("%s", async (_, run, want) => {
    await run();
    expect(calls).toEqual(want);
  });

  it.each([
    ["background settings", () => applyBackground({ closeToTray: true, autostart: true }), "Halvane: background settings were not applied", 1],
    ["the shell texts", () => sendShellTexts({}), "Halvane: the tray and window title were not updated", 1],
    ["bringing to front", () => bringToFront(), "Halvane: could not bring the window to front", 1],
  ])("a failure of %s is a warning and stops the steps after it", async (_, run, text, sent) => {
    answer = () => Promise.reject("no window");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await run();
    expect(warn).toHaveBeenCalledWith(text);
    expect(calls).toHaveLength(sent);
    warn.mockRestore();
  });
});

describe("listen", () => {
  it("hands payloads to the listener until stopped", () => {
    const got = [];
    const stop = listen("engine-host", (p) => got.push(p));
    window.__HALVANE_IPC__.fire("engine-host", 1);
    stop();
    window.__HALVANE_IPC__.fire("engine-host", 2);
    expect(got).toEqual([1]);
  });

  it("drops a subscription stopped before it was confirmed", async () => {
    let confirm;
    window.__HALVANE_IPC__ = bridge({ confirm: new Promise((r) => (confirm = r)) });
    const got = [];
    const stop = listen("menu://about", (p) => got.push(p));
    stop();
    window.__HALVANE_IPC__.fire("menu://about", "early");
    confirm();
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toEqual([]);
    expect(window.__HALVANE_IPC__.has("menu://about")).toBe(false);
  });
});

describe("probes", () => {
  it("asks each probe once and counts a failure as false", async () => {
    answer = (cmd) => (cmd === "auth_config" ? Promise.resolve(true) : Promise.reject("Command not found"));
    const got = await Promise.all([probe("auth_config"), probe("auth_config"), probe("status_config"), probe("status_config")]);
    expect(got).toEqual([true, true, false, false]);
    expect(calls.map(([c]) => c)).toEqual(["auth_config", "status_config"]);
  });

  it.each([
    [true, { host: true, viewer: true, viewer_composition: null }],
    [false, { host: false, viewer: false, viewer_composition: null }],
    [{ host: true, viewer: false, viewer_composition: "x" }, { host: true, viewer: false, viewer_composition: "x" }],
  ])("reads the engine answer %j", async (given, want) => {
    answer = () => Promise.resolve(given);
    expect(await engineFacts()).toEqual(want);
  });

  it("is false outside the shell without asking", async () => {
    delete window.__HALVANE_IPC__;
    expect(await probe("engine_config")).toBe(false);
  });
});

describe("gates", () => {
  const native = { list: async () => "native" };
  const fallback = { list: async () => "fallback", only: async () => "fallback only" };
  it.each([
    ["true", true, "native"],
    ["false", false, "fallback"],
    ["an object", { host: true, viewer: false }, "native"],
    ["a failure", () => Promise.reject("boom"), "fallback"],
  ])("a probe answering %s", async (_, given, want) => {
    answer = () => (typeof given === "function" ? given() : Promise.resolve(given));
    expect(await gate("auth_config", native, fallback).list()).toBe(want);
  });

  it("takes fallback operations the native side lacks, and rejects what neither has", async () => {
    answer = () => Promise.resolve(true);
    const g = gate("auth_config", { ...native, extra: undefined }, fallback);
    expect(await g.only()).toBe("fallback only");
    await expect(g.extra()).rejects.toBe("unavailable");
  });

  it("fails every update call when the OS manages updates", async () => {
    answer = () => Promise.resolve("native-os-repository");
    await expect(gate("updater_config", native, fallback).list()).rejects.toBe(OS_MANAGED);
  });

  it("answers a subscription's stop at once, subscribing once the probe answers", async () => {
    let answerProbe;
    answer = () => new Promise((resolve) => { answerProbe = resolve; });
    const heard = new Set();
    const subscribe = (fn) => (heard.add(fn), () => heard.delete(fn));
    const g = gate("auth_config", { onChange: subscribe }, { onChange: () => () => {} });
    const early = g.onChange(() => {});
    const kept = g.onChange(() => {});
    expect(typeof early).toBe("function");
    early(); // stopped before the probe answered: never subscribes
    answerProbe(true);
    await vi.waitFor(() => expect(heard.size).toBe(1));
    kept();
    kept();
    expect(heard.size).toBe(0);
  });

  it("layers families innermost first and uses fallbacks alone outside the shell", async () => {
    answer = () => Promise.resolve(true);
    const families = {
      agent: { native: { who: async () => "agent" } },
      auth: { probe: "auth_config", native: { who: async () => "auth" }, fallback: { who: async () => "demo" } },
    };
    expect(await buildAdapters(families, true).who()).toBe("agent");
    expect(await buildAdapters({ auth: families.auth }, false).who()).toBe("demo");
  });

  it.each([
    ["?scenario=offline", true, "offline"],
    ["?scenario=bogus", true, "live"],
    ["?scenario=bogus", false, "normal"],
    ["", false, "normal"],
  ])("scenario %s in shell %s", (search, shell, want) => {
    expect(scenario(search, shell)).toBe(want);
  });
});

describe("log bridge", () => {
  it("sends start, visibility, errors, rejections and console errors, and never throws", () => {
    const handlers = {};
    const w = {
      document: { visibilityState: "visible", addEventListener: (n, f) => (handlers[n] = f) },
      addEventListener: (n, f) => (handlers[n] = f),
      console: { error: vi.fn() },
    };
    const sent = [];
    installLogBridge(w, (t) => {
      sent.push(t);
      if (t.startsWith("boom")) throw new Error("send failed");
    });
    w.document.visibilityState = "hidden";
    handlers.visibilitychange();
    handlers.error({ message: "oops", filename: "app.js", lineno: 7 });
    handlers.unhandledrejection({ reason: "plain" });
    handlers.unhandledrejection({ reason: { message: "gone" } });
    w.console.error("boom", { message: "m" }, 3);
    expect(sent).toEqual(["started, visibility visible", "visibility hidden", "oops (app.js:7)",
      "unhandled: plain", "unhandled: gone", "boom m 3"]);
  });
});
