// The computers' live sessions and presence over a fake native side: the two mappings, when the
// list is asked for, and what a failure leaves.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createActivity, LIVE_POLL_MS, liveMarks, presenceMarks } from "./activity.js";

const session = (computer_id, fields = {}) => ({
  computer_id, device_id: "d", device_name: "Laptop", platform: "linux", agent: false, since: "t", mine: false, ...fields,
});

describe("mappings", () => {
  it("marks computers in another device's session busy or agent, never its own", () => {
    const marks = liveMarks([
      session("c1"),
      session("c2", { agent: true, device_name: "Helper" }),
      session("c3", { mine: true }),
    ]);
    expect(Object.fromEntries(marks)).toEqual({
      c1: { status: "busy", busy_with: "Laptop" },
      c2: { status: "agent", agent_name: "Helper" },
    });
  });

  it("marks online items with their round trip and every other asked computer offline", () => {
    const reply = { ok: true, items: [{ id: "a", online: true, rtt_ms: 12 }, { id: "b", online: false, rtt_ms: null }] };
    expect(Object.fromEntries(presenceMarks(["a", "b", "c"], reply))).toEqual({
      a: { status: "online", rtt_ms: 12 }, b: { status: "offline" }, c: { status: "offline" },
    });
    expect(presenceMarks(["a"], { ok: false, error: "network" })).toBeNull();
    expect(presenceMarks(["a"], null)).toBeNull();
  });
});

describe("activity", () => {
  let calls, answers, listeners, book, state, logged, act;
  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    listeners = {};
    logged = [];
    state = { unlocked: true };
    book = [{ id: "c1", address: "123456789", pair: { host_key: "ab".repeat(32), secret: "s" } }, { id: "c2", address: "987654321" }];
    answers = {
      live_list: { ok: true, sessions: [session("c1")] },
      presence_query: { ok: true, items: [{ id: "c2", online: true, rtt_ms: 30 }] },
    };
    const call = async (cmd, args) => {
      calls.push({ cmd, args });
      const a = answers[cmd];
      if (a instanceof Error) throw a.message;
      return structuredClone(a);
    };
    act = createActivity({
      call, listen: (e, fn) => { listeners[e] = fn; }, unlocked: () => state.unlocked,
      computers: async () => book, log: (l) => logged.push(l), timers: globalThis,
    });
  });
  afterEach(() => {
    act.stop();
    vi.useRealTimers();
  });
  const named = (cmd) => calls.filter((c) => c.cmd === cmd);

  it("asks for live sessions every 30 s while unlocked with computers, and at once on a change", async () => {
    act.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(named("live_list")).toEqual([{ cmd: "live_list", args: { computers: ["c1", "c2"] } }]);
    expect(act.marksOf("c1")).toEqual({ status: "busy", busy_with: "Laptop" });
    await vi.advanceTimersByTimeAsync(LIVE_POLL_MS);
    expect(named("live_list")).toHaveLength(2);
    listeners["live-changed"]();
    await vi.advanceTimersByTimeAsync(0);
    expect(named("live_list")).toHaveLength(3);

    state.unlocked = false;
    await vi.advanceTimersByTimeAsync(LIVE_POLL_MS);
    state.unlocked = true;
    book = [];
    await vi.advanceTimersByTimeAsync(LIVE_POLL_MS);
    expect(named("live_list")).toHaveLength(3);
  });

  it("takes a failed live list as no sessions, with a log line", async () => {
    await act.refreshLive();
    answers.live_list = { ok: false, error: "network" };
    await act.refreshLive();
    expect(act.marksOf("c1")).toEqual({});
    expect(logged).toEqual(["live sessions: network"]);
  });

  it("asks presence with the pair key and address, and a failure changes nothing", async () => {
    await act.refreshPresence();
    expect(named("presence_query")[0].args).toEqual({ computers: [
      { id: "c1", key: "ab".repeat(32), address: "123456789" },
      { id: "c2", key: null, address: "987654321" },
    ] });
    const at = new Date(Date.now()).toISOString();
    expect(act.marksOf("c1")).toEqual({ status: "offline", presence_updated_at: at });
    expect(act.marksOf("c2")).toEqual({ status: "online", rtt_ms: 30, presence_updated_at: at });
    answers.presence_query = { ok: false, error: "denied" };
    await vi.advanceTimersByTimeAsync(60_000);
    await act.refreshPresence();
    expect(act.marksOf("c2")).toEqual({ status: "online", rtt_ms: 30, presence_updated_at: at, presence_cached: true });
    state.unlocked = false;
    await act.refreshPresence();
    expect(named("presence_query")).toHaveLength(2);
  });

  it("marks a first check while it runs, keeps a known presence shown during later ones, and drops an answer after a stop", async () => {
    let answer;
    const pending = () => new Promise((r) => (answer = r));
    const slow = createActivity({
      call: (cmd) => (cmd === "presence_query" ? pending() : Promise.resolve(null)),
      listen: () => {}, unlocked: () => true, computers: async () => book, timers: globalThis,
    });
    const first = slow.refreshPresence();
    await vi.advanceTimersByTimeAsync(0);
    expect(slow.marksOf("c1")).toEqual({ presence_checking: true });
    answer({ ok: true, items: [{ id: "c1", online: true, rtt_ms: 5 }] });
    await first;
    expect(slow.marksOf("c1")).toMatchObject({ status: "online" });
    expect(slow.marksOf("c1").presence_checking).toBeUndefined();

    const again = slow.refreshPresence();
    await vi.advanceTimersByTimeAsync(0);
    expect(slow.marksOf("c1")).toMatchObject({ status: "online", rtt_ms: 5 });
    expect(slow.marksOf("c1").presence_checking).toBeUndefined();
    slow.stop();
    answer({ ok: true, items: [{ id: "c2", online: true, rtt_ms: 7 }] });
    await again;
    expect(slow.marksOf("c2")).toEqual({});
  });
});
