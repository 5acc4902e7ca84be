// Session notices on a virtual clock, the local session history, and the full-screen pill's place.
import { describe, expect, it } from "vitest";
import { createSessionNotices, parseTransfer, transferRate } from "./notices.js";
import { HISTORY, pruneSessions, readSessions, recordLocal } from "./history.js";
import { pillPlace, pillStored } from "./pillPlace.js";

function rig({ agentOf } = {}) {
  let now = 0;
  let serial = 0;
  const timers = new Map();
  const shown = new Map(); // handle -> notice
  const commands = [];
  const handle = createSessionNotices({
    show: (n) => (shown.set(++serial, n), serial),
    update: (h, fields) => (shown.has(h) ? (shown.set(h, { ...shown.get(h), ...fields }), true) : false),
    dismiss: (h) => shown.delete(h),
    t: (id, args) => (args ? `${id} ${JSON.stringify(args)}` : id),
    size: (b) => `${b}B`, rate: (r) => `${r}B/s`, percent: (f) => `${Math.round(f * 100)}%`,
    command: (...c) => commands.push(c), reveal: (p) => commands.push(["reveal", p]), nameOf: () => "Box", agentOf,
    now: () => now,
    setTimer: (fn, ms) => (timers.set(++serial, { fn, at: now + ms }), serial),
    clearTimer: (h) => timers.delete(h),
  });
  const advance = (ms) => {
    const end = now + ms;
    for (;;) {
      const next = [...timers].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!next) break;
      timers.delete(next[0]);
      now = next[1].at;
      next[1].fn();
    }
    now = end;
  };
  const titles = () => [...shown.values()].map((n) => n.title);
  const send = (id, key, value) => handle({ kind: key, id, value: typeof value === "string" ? value : JSON.stringify(value) });
  return { handle, send, advance, shown, titles, commands };
}

describe("transfer notices", () => {
  it("show a send after 1.5 s, with its rate over the last 3 s, and mark it stopped after 20 s of silence", () => {
    const r = rig();
    r.send("v1", "transfer", { send: 1, copy: 7, state: "run", got: 0, total: 4000 });
    r.advance(1000);
    r.send("v1", "transfer", { send: 1, copy: 7, state: "run", got: 1000, total: 4000 });
    expect(r.titles()).toEqual([]);
    r.advance(500);
    expect(r.titles()).toEqual(["viewer.files.sending"]);
    const [notice] = r.shown.values();
    expect(notice.duration).toBe(null);
    expect(notice.description).toBe("25% · 1000B / 4000B · 1000B/s");
    r.advance(20_000);
    expect(r.titles()).toEqual(["viewer.files.sendStopped"]);
  });

  it("ignore a send whose copy number is older in 32-bit order, and take one past the wrap", () => {
    const r = rig();
    r.send("v1", "transfer", { send: 1, copy: 0xffffffff, state: "done" });
    r.send("v1", "transfer", { send: 2, copy: 0xfffffffe, state: "done" });
    r.send("v1", "transfer", { send: 3, copy: 0, state: "failed", error: 23 });
    expect(r.titles()).toEqual(["viewer.files.sent", "viewer.files.failed"]);
    expect([...r.shown.values()][1].description).toBe("viewer.files.failed.write");
  });

  it("name the agent working unpaused in the session, and follow it as the transfer goes on", () => {
    const agents = { v1: "claude_code" };
    const r = rig({ agentOf: (id) => agents[id] ?? null });
    r.send("v1", "transfer", { save: 4, state: "run", got: 10, total: 100 });
    r.send("v2", "transfer", { save: 1, state: "run", got: 10, total: 100 });
    const [[h1, first], [h2, other]] = [...r.shown];
    expect(first.note).toBe('ai.byAgent {"agent":"claude_code"}');
    expect(other.note).toBe(null);
    // The user takes control: the next progress no longer names the agent.
    agents.v1 = null;
    r.send("v1", "transfer", { save: 4, state: "run", got: 50, total: 100 });
    expect(r.shown.get(h1).note).toBe(null);
    agents.v1 = "claude_code";
    agents.v2 = "codex";
    r.send("v1", "transfer", { save: 4, state: "done", path: "/tmp/x" });
    r.send("v2", "transfer", { save: 1, state: "failed", error: 23 });
    expect([r.shown.get(h1).title, r.shown.get(h1).note]).toEqual(["viewer.files.saved", 'ai.byAgent {"agent":"claude_code"}']);
    expect([r.shown.get(h2).title, r.shown.get(h2).note]).toEqual(["viewer.files.failed", 'ai.byAgent {"agent":"codex"}']);
  });

  it("show a save at once with a cancel, then done with a way to show it", () => {
    const r = rig();
    r.send("v1", "transfer", { save: 4, state: "run", got: 10, total: null });
    const [[h, running]] = [...r.shown];
    expect(running.title).toBe("viewer.files.saving");
    expect(running.progress).toBe(-1);
    running.action.onClick();
    expect(r.commands).toEqual([["v1", "files-cancel", 4]]);
    r.send("v1", "transfer", { save: 4, state: "done", path: "/tmp/x" });
    expect(r.shown.get(h).title).toBe("viewer.files.saved");
    expect(r.shown.get(h).duration).toBe(10_000);
    r.shown.get(h).action.onClick();
    expect(r.commands.at(-1)).toEqual(["reveal", "/tmp/x"]);
  });

  it.each([
    ['{"send":1}', null],
    ['{"send":1.5,"state":"run"}', null],
    ['{"save":2,"state":"gone"}', null],
    ['[1]', null],
    ['{"save":2,"kind":"paste","state":"run","got":-1}', { dir: "save", key: "save:2", kind: "paste", got: null }],
  ])("reads %s", (value, want) => {
    const got = parseTransfer(value);
    if (want === null) expect(got).toBe(null);
    else expect(got).toMatchObject(want);
  });

  it("rates from samples at least 0.5 s apart within 3 s", () => {
    expect(transferRate([{ at: 0, got: 0 }, { at: 400, got: 400 }], 400)).toBe(null);
    expect(transferRate([{ at: 0, got: 0 }, { at: 1000, got: 100 }, { at: 4000, got: 3100 }], 4000)).toBe(1000);
  });
});

describe("lasting notices and the Ctrl+Alt+Del wait", () => {
  it("keep idle and elevated notices until their condition ends, and close a session's notices with it", () => {
    const r = rig();
    r.send("v1", "idle", "30");
    r.send("v1", "elevated", "1 Setup");
    r.send("v2", "files", { items: [{ name: "a.txt", kind: "file", size: 5 }, { name: "b", kind: "file", size: 7 }], offer: 9 });
    const notices = [...r.shown.values()];
    expect(notices.map((n) => n.duration)).toEqual([null, null, 15_000]);
    expect(notices[1].description).toBe('viewer.elevated.body {"window":"Setup"}');
    expect(notices[2].description).toContain("viewer.files.many");
    expect(notices[2].description).toContain("12B");
    r.send("v1", "elevated", "0");
    expect(r.titles()).toEqual(["viewer.idle", "viewer.files.copied {\"name\":\"Box\"}"]);
    r.handle({ kind: "session-closed", id: "v1" });
    expect(r.titles()).toEqual(["viewer.files.copied {\"name\":\"Box\"}"]);
  });

  it("fail a Ctrl+Alt+Del that gets no answer within 5 s, and not one that does", () => {
    const r = rig();
    r.handle({ kind: "cad-wait", id: "v1" });
    r.advance(4_900);
    r.send("v1", "cad", "sent");
    r.advance(1_000);
    expect(r.titles()).toEqual(["viewer.cad.sent"]);
    r.handle({ kind: "cad-wait", id: "v1" });
    r.advance(5_000);
    expect([...r.shown.values()].at(-1).description).toBe("viewer.cad.failed.noAnswer");
  });
});

describe("the local session history", () => {
  it("keeps the newest 200 of the last 90 days, one per id, and drops old ones on read", () => {
    const day = 86_400_000;
    const now = Date.parse("2026-06-01T00:00:00Z");
    const at = (ms) => new Date(ms).toISOString();
    let stored = [{ id: "old", at: at(now - 91 * day) }, ...Array.from({ length: 205 }, (_, i) => ({ id: `s${i}`, at: at(now - i * 60_000) }))];
    const io = { read: (k, fb) => (k === HISTORY ? stored : fb), write: (k, v) => (stored = v), now };
    expect(readSessions(io)).toHaveLength(200);
    expect(stored.some((e) => e.id === "old")).toBe(false);
    recordLocal({ id: "s5", at: at(now + 1000), duration_s: 60 }, io);
    expect(stored[0]).toEqual({ id: "s5", at: at(now + 1000), duration_s: 60 });
    expect(stored.filter((e) => e.id === "s5")).toHaveLength(1);
    expect(pruneSessions([null, { id: 1, at: "x" }], now)).toEqual([]);
  });
});

describe("the full-screen pill's place", () => {
  const win = { width: 1000, height: 600 };
  it.each([
    [{ x: 0.5, y: 12 }, { left: 400, top: 12 }],
    [{ x: 0, y: 0 }, { left: 8, top: 8 }],
    [{ x: 1, y: 5000 }, { left: 792, top: 548 }],
    [{ x: "a", y: 3 }, { left: 400, top: 12 }],
  ])("%j in a 1000x600 window", (stored, want) => {
    expect(pillPlace(stored, win, 200)).toEqual(want);
  });
  it("keeps a dragged place inside the window", () => {
    expect(pillStored(-50, -50, win, 200)).toEqual({ x: 0.108, y: 8 });
    expect(pillPlace(pillStored(300, 100, win, 200), win, 200)).toEqual({ left: 300, top: 100 });
  });
});
