// The update provider's steps over scripted operations, and the schedule's rules.
import { describe, expect, it } from "vitest";
import { createUpdater } from "./updater.js";
import { dueOnVisible, mayCheck, percent, RECHECK_VISIBLE_MS } from "./schedule.js";
import { readNotes } from "./WhatsNew.jsx";

const OFFER = { version: "1.0.60", notes_url: "", size_bytes: 1000, mandatory: false };

// Operations whose answers the test gives: each call waits for `answer`/`fail` of its kind.
function scripted() {
  const calls = [];
  const waiting = {};
  const op = (name) => (...args) => {
    calls.push([name, ...args]);
    return new Promise((resolve, reject) => (waiting[name] = { resolve, reject, args }));
  };
  const ops = { updaterCheck: op("check"), updaterDownload: op("download"), updaterInstall: op("install") };
  const settle = async (name, how, value) => {
    waiting[name][how](value);
    await new Promise((r) => setTimeout(r));
  };
  return { ops, calls, waiting, answer: (n, v) => settle(n, "resolve", v), fail: (n, e) => settle(n, "reject", e) };
}

function started(extra = {}) {
  const s = scripted();
  const mandatory = [];
  const u = createUpdater({ ops: s.ops, now: () => 5, onMandatory: (o) => mandatory.push(o.version), ...extra });
  u.enable();
  return { ...s, u, mandatory, phase: () => u.state.get().phase };
}

describe("the updater", () => {
  it.each([
    ["auto-update on", OFFER, true, "downloading"],
    ["auto-update off", OFFER, false, "available"],
    ["a mandatory offer with auto-update off", { ...OFFER, mandatory: true }, false, "downloading"],
    ["no offer", null, true, "idle"],
    ["a reply without a version", { size_bytes: 3 }, true, "idle"],
  ])("after a check with %s", async (_, offer, autoUpdate, phase) => {
    const s = started();
    s.u.check({ channel: "beta", autoUpdate });
    expect(s.calls).toEqual([["check", "beta"]]);
    expect(s.phase()).toBe("checking");
    await s.answer("check", offer);
    expect(s.phase()).toBe(phase);
    expect(s.u.state.get().lastCheckAt).toBe(5);
  });

  it("checks nothing while off, checking, downloading or ready", async () => {
    const s = scripted();
    const u = createUpdater({ ops: s.ops });
    await u.check({ channel: "beta", autoUpdate: true });
    expect(s.calls).toEqual([]);
    u.enable();
    u.check({ channel: "beta", autoUpdate: true });
    u.check({ channel: "beta", autoUpdate: true });
    await s.answer("check", OFFER);
    u.check({ channel: "beta", autoUpdate: true });
    await s.answer("download", null);
    expect(u.state.get().phase).toBe("ready");
    u.check({ channel: "beta", autoUpdate: true });
    expect(s.calls.map(([n]) => n)).toEqual(["check", "download"]);
  });

  it("follows the progress and keeps the offer when a download fails", async () => {
    const s = started();
    s.u.check({ channel: "stable", autoUpdate: true });
    await s.answer("check", OFFER);
    const onProgress = s.waiting.download.args[0];
    onProgress({ received: 250, total: 0 });
    expect(percent(s.u.state.get().progress, s.u.state.get().offer)).toBe(25);
    await s.fail("download", "Download request failed with status: 503");
    expect(s.u.state.get()).toMatchObject({ phase: "available", offer: OFFER, error: "download", progress: null });
    s.u.download();
    expect(s.phase()).toBe("downloading");
  });

  it("a failed install offers the download again; a failed check keeps the phase", async () => {
    const s = started();
    s.u.check({ channel: "beta", autoUpdate: true });
    await s.answer("check", OFFER);
    await s.answer("download", null);
    s.u.install();
    expect(s.phase()).toBe("installing");
    await s.fail("install", "nothing to install");
    expect(s.u.state.get()).toMatchObject({ phase: "available", error: "install" });
    s.u.check({ channel: "beta", autoUpdate: false });
    await s.fail("check", "network");
    expect(s.u.state.get()).toMatchObject({ phase: "available", offer: OFFER, error: "check" });
  });

  it("tells of a mandatory version once", async () => {
    const s = started();
    for (let i = 0; i < 2; i++) {
      s.u.check({ channel: "beta", autoUpdate: false });
      await s.answer("check", { ...OFFER, mandatory: true });
      await s.fail("download", "network");
    }
    expect(s.mandatory).toEqual(["1.0.60"]);
  });
});

describe("the schedule", () => {
  it.each([
    ["off", false], ["idle", true], ["checking", false], ["available", true],
    ["downloading", false], ["ready", false], ["installing", false],
  ])("phase %s may check: %s", (phase, want) => expect(mayCheck(phase)).toBe(want));

  it.each([
    ["never checked", null, 0, true],
    ["checked 9:59 ago", 0, RECHECK_VISIBLE_MS - 1000, false],
    ["checked 10:00 ago", 0, RECHECK_VISIBLE_MS, true],
  ])("on becoming visible, %s", (_, last, now, want) => expect(dueOnVisible(last, now)).toBe(want));

  it.each([
    ["the reply's total", { received: 50, total: 200 }, { size_bytes: 1000 }, 25],
    ["the offer's size without a total", { received: 50, total: 0 }, { size_bytes: 100 }, 50],
    ["neither", { received: 50, total: 0 }, { size_bytes: 0 }, null],
    ["more than announced", { received: 300, total: 200 }, {}, 100],
  ])("percent from %s", (_, progress, offer, want) => expect(percent(progress, offer)).toBe(want));
});

describe("the release notes", () => {
  it.each([
    ["a document", { version: "1.0.59", items: [{ title: "A", body: "B", extra: 1 }] },
      { version: "1.0.59", items: [{ title: "A", body: "B" }] }],
    ["items of other shapes", { version: "1.0.59", items: [null, 5, { title: 7 }] },
      { version: "1.0.59", items: [{ title: "", body: "" }] }],
    ["no version", { items: [] }, null],
    ["no items", { version: "1.0.59" }, null],
    ["none", null, null],
    ["an array", [1], null],
  ])("%s", (_, doc, want) => expect(readNotes(doc)).toEqual(want));
});
