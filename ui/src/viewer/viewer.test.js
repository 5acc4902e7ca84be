// The viewer pages' rules without a page: addresses, pastes and help links, the eight-letter
// password, command errors, the steps reducer, the attempt machine, and the session's values.
import { describe, expect, it, vi } from "vitest";
import { fromPaste, helpLink, normalisePassword, regroup, validAddress } from "./address.js";
import { failedFromError } from "./failures.js";
import { IDLE, stepsReducer } from "./steps.js";
import { createAttempt } from "./attempt.js";
import { compareVersions, cornerRadii, cursorValue, keepDesktops, olderCopy, parseDisplays, qualityOf } from "./sessionLogic.js";

describe("addresses", () => {
  it("accepts nine digits not starting with 0 through every separator", () => {
    for (const t of ["123 456 789", "123-456-789", "123.456.789", "123\u00a0456\u2009789", "123\u2013456789"])
      expect(validAddress(t)).toBe("123456789");
    for (const t of ["023456789", "12345678", "1234567890", "12a456789"]) expect(validAddress(t)).toBeNull();
  });

  it("regroups typed digits and keeps the caret after the same digit", () => {
    expect(regroup("1234", 4)).toEqual({ text: "123 4", caret: 5 });
    expect(regroup("123 4567", 5)).toEqual({ text: "123 456 7", caret: 5 });
    expect(regroup("12 3456789012", 2)).toEqual({ text: "123 456 789", caret: 2 });
    expect(regroup("office 1", 3)).toEqual({ text: "office 1", caret: 3 });
  });

  it("reads help links with URL: only the code key and nothing else", () => {
    expect(helpLink("halvane://assistance?code=012345678")).toBe("012345678");
    for (const bad of ["halvane://assistance?code=012345678&x=1", "halvane://assistance/path?code=012345678",
      "halvane://user@assistance?code=012345678", "halvane://assistance:5?code=012345678",
      "halvane://assistance?code=012345678#f", "https://assistance?code=012345678", "halvane://other?code=012345678",
      "halvane://assistance?code=123456789"])
      expect(helpLink(bad)).toBeNull();
  });

  it.each([
    ["123 456 789", { address: "123456789" }],
    ["call me on 123-456-789 please", { address: "123456789" }],
    ["codes 123 456 789 and 987 654 321", null],
    ["the code H-12 and 123 456 789", null],
    ["код Н5 123 456 789", null],
    ["012 345 678", { code: "012345678" }],
    ["halvane://assistance?code=012345678", { code: "012345678" }],
    ["see 012 345 678 x 000 111 222", null],
    ["nothing here", null],
  ])("extracts from the paste %j", (text, want) => expect(fromPaste(text)).toEqual(want));

  it("sends an eight-letter password joined and lower case, other text as typed", () => {
    expect(normalisePassword("AbCd EfGh")).toBe("abcdefgh");
    expect(normalisePassword("abcd-efgh")).toBe("abcdefgh");
    expect(normalisePassword("abcdefgh")).toBe("abcdefgh");
    expect(normalisePassword("abcd  efgh")).toBe("abcd  efgh");
    expect(normalisePassword("Pass word1")).toBe("Pass word1");
  });
});

describe("command errors", () => {
  it.each([
    ["not_found", { reason: "not_found" }],
    ["signed_out", { reason: "rejected" }],
    ["device-pending", { reason: "device_pending" }],
    ["account-blocked", { reason: "account_blocked" }],
    ["busy:", { reason: "busy" }],
    ["busy:Laptop", { reason: "busy", busy_with: "Laptop" }],
    ["network", { reason: "service" }],
    ["Command engine_assistance_connect not found", { reason: "service" }],
  ])("%s becomes a failed object", (error, detail) => {
    expect(failedFromError(error, 2, 5.4)).toEqual({ state: "failed", path: null, attempt: 2, t_mono_ms: 5, detail });
  });
});

describe("steps reducer", () => {
  const run = (actions) => actions.reduce(stepsReducer, IDLE);
  const p = (state) => ({ type: "progress", progress: { state }, now: 0 });
  it("shows after 300 ms, a failure at once, and a quick success never", () => {
    expect(run([{ type: "start", now: 0 }, { type: "tick", now: 299 }]).phase).toBe("pending");
    expect(run([{ type: "start", now: 0 }, { type: "tick", now: 300 }]).phase).toBe("visible");
    const failed = run([{ type: "start", now: 0 }, { ...p("failed"), now: 50 }]);
    expect(failed).toMatchObject({ phase: "done", outcome: "failed", shownAt: 50 });
    expect(run([{ type: "start", now: 0 }, { ...p("connected"), now: 200 }])).toEqual(IDLE);
  });
  it("keeps a shown success 400 ms after it was shown", () => {
    const s = run([{ type: "start", now: 0 }, { type: "tick", now: 300 }, { ...p("connected"), now: 350 }]);
    expect(s).toMatchObject({ phase: "done", outcome: "connected", hideAt: 700 });
    expect(stepsReducer(s, { type: "tick", now: 699 }).phase).toBe("done");
    expect(stepsReducer(s, { type: "tick", now: 700 })).toEqual(IDLE);
  });
});

// A scripted native side for the attempt machine: each engine_connect gets its channel kept.
function harness({ computers = [], pairs = {}, connect } = {}) {
  const calls = [];
  const channels = [];
  const changed = new Set();
  let generation = "g1";
  const deps = {
    call: vi.fn(async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "engine_connect") return connect ? connect(args, calls.length) : `v${channels.length}`;
      return null;
    }),
    channel: (fn) => {
      channels.push(fn);
      return { id: channels.length };
    },
    book: {
      bookGeneration: async () => generation,
      // As the adapters do, the unsubscribe comes through a promise.
      onBookChanged: (fn) => (changed.add(fn), () => changed.delete(fn)),
      computers: async () => computers,
      pairs: async () => pairs,
    },
    now: () => 0,
    uuid: () => "u-1",
  };
  return {
    deps, calls, channels,
    setGeneration: async (g) => {
      generation = g;
      for (const fn of changed) await fn();
    },
  };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("attempt machine", () => {
  it("drops a password try's resolving and punching, numbers tries, and closes on auth", async () => {
    const h = harness();
    const seen = [];
    const a = createAttempt({ address: "123456789", computerId: null }, h.deps);
    a.subscribe((p) => seen.push([p.state, p.attempt]));
    await flush();
    h.channels[0]({ state: "auth", detail: { auth: "required" } });
    await flush();
    expect(h.calls.filter(([c]) => c === "engine_close")).toEqual([["engine_close", { id: "v1" }]]);
    a.authenticate("AbCd-EfGh");
    await flush();
    expect(h.calls.filter(([c]) => c === "engine_connect")[1][1].password).toBe("abcdefgh");
    h.channels[0]({ state: "connected" }); // the first try's, late: dropped
    h.channels[1]({ state: "resolving" });
    h.channels[1]({ state: "punching" });
    h.channels[1]({ state: "connected", path: "direct", detail: { session_id: "v2" } });
    h.channels[1]({ state: "failed" }); // after connected: not delivered
    expect(seen).toEqual([["resolving", 1], ["auth", 1], ["connected", 2]]);
  });

  it("makes auth after connected a rejection", async () => {
    const h = harness();
    const seen = [];
    createAttempt({ address: "123456789" }, { ...h.deps, keepListening: true }).subscribe((p) => seen.push(p));
    await flush();
    h.channels[0]({ state: "connected" });
    h.channels[0]({ state: "auth", detail: { auth: "required" } });
    expect(seen.map((p) => [p.state, p.detail?.reason])).toEqual([["resolving", undefined], ["connected", undefined], ["failed", "rejected"]]);
  });

  it("maps command errors and ends silently when the book's generation moves", async () => {
    const h = harness({ connect: () => Promise.reject("busy:Laptop") });
    const seen = [];
    createAttempt({ address: "123456789" }, h.deps).subscribe((p) => seen.push(p));
    await flush();
    expect(seen.at(-1)).toMatchObject({ state: "failed", detail: { reason: "busy", busy_with: "Laptop" } });

    const g = harness();
    const quiet = [];
    createAttempt({ address: "123456789" }, g.deps).subscribe((p) => quiet.push(p));
    await flush();
    await flush();
    await g.setGeneration("g2");
    await flush();
    g.channels[0]({ state: "connected" });
    expect(quiet.map((p) => p.state)).toEqual(["resolving"]);
    expect(g.calls.some(([c, a]) => c === "engine_close" && a.id === "v1")).toBe(true);

    // Begun before the book had opened: its opening keeps the attempt, a later change ends it.
    const early = harness();
    await early.setGeneration(null);
    const kept = [];
    createAttempt({ address: "123456789" }, early.deps).subscribe((p) => kept.push(p.state));
    await flush();
    await flush();
    await early.setGeneration("g1");
    await flush();
    const closes = () => early.calls.filter(([c]) => c === "engine_close").length;
    expect(closes()).toBe(0);
    early.channels[0]({ state: "punching" });
    expect(kept).toEqual(["resolving", "punching"]);
    await early.setGeneration(null);
    await flush();
    expect(closes()).toBe(1);
  });

  it("asks for the password first for a computer without granted access, and fails a missing pair", async () => {
    const h = harness({ computers: [{ id: "c1", address: "123456789", password_saved: true, device_access: { state: "revoked" } },
      { id: "c2", address: "223456789", paired: true }] });
    const seen = [];
    createAttempt({ address: "123456789", computerId: "c1" }, h.deps).subscribe((p) => seen.push(p.state));
    const gone = [];
    createAttempt({ address: "223456789", computerId: "c2" }, h.deps).subscribe((p) => gone.push(p));
    const missing = [];
    createAttempt({ address: null, computerId: "c9" }, h.deps).subscribe((p) => missing.push(p));
    await flush();
    await flush();
    expect(seen).toEqual(["resolving", "auth"]);
    expect(gone.at(-1).detail.reason).toBe("not_found");
    expect(missing.at(-1).detail.reason).toBe("not_found");
    expect(h.calls.filter(([c]) => c === "engine_connect")).toEqual([]);
  });

  it("sends a help code to the help connect, whose absence is a service failure", async () => {
    const h = harness();
    h.deps.call = vi.fn(async (cmd, args) => {
      h.calls.push([cmd, args]);
      if (cmd === "engine_assistance_connect") throw "Command engine_assistance_connect not found";
      return null;
    });
    const seen = [];
    createAttempt({ address: "012345678" }, h.deps).subscribe((p) => seen.push(p));
    await flush();
    await flush();
    expect(h.calls[0]).toEqual(["engine_assistance_connect", { code: "012345678", relay: false, onState: { id: 1 }, attemptId: "u-1" }]);
    expect(seen.map((p) => [p.state, p.detail?.reason])).toEqual([["resolving", undefined], ["failed", "service"]]);
  });
});

describe("session values", () => {
  it("reads displays", () => {
    expect(parseDisplays("3 all 0")).toBeNull();
    expect(parseDisplays("3 all")).toBeNull();
    expect(parseDisplays("2 1 1")).toEqual({ displays: 2, display: 1, allDisplays: true });
    expect(parseDisplays("17 0")).toBeNull();
    expect(parseDisplays("2 2")).toBeNull();
  });

  it("lets only a checked cursor become CSS", () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    expect(cursorValue("none")).toBe("none");
    expect(cursorValue(`4 12 ${png}`)).toBe(`url("${png}") 4 12, default`);
    for (const bad of [`4 12 ${png}"); background: red`, `1234 1 ${png}`, "4 12 data:image/svg+xml;base64,AAAA",
      `4 12 ${png})`, "pointer", `4 12 data:image/png;base64,${"A".repeat(100_000)}`, 7])
      expect(cursorValue(bad)).toBeNull();
  });

  it("orders versions with pre-releases below their release", () => {
    expect(compareVersions("1.0.58", "1.0.59")).toBe(-1);
    expect(compareVersions("1.1", "1.0.59")).toBe(1);
    expect(compareVersions("1.0.59-beta.2", "1.0.59")).toBe(-1);
    expect(compareVersions("1.0.59-beta.2", "1.0.59-beta.10")).toBe(-1);
    expect(compareVersions("2", "2.0.0")).toBe(0);
  });

  it("orders copy numbers modulo 2^32 and rates quality", () => {
    expect(olderCopy(0xfffffffe, 1)).toBe(true);
    expect(olderCopy(1, 0xfffffffe)).toBe(false);
    expect(olderCopy(5, 5)).toBe(false);
    expect([undefined, -1, 0, 30, 31, 80, 81].map(qualityOf)).toEqual(["unknown", "unknown", "good", "good", "fair", "fair", "poor"]);
  });

  it("rounds the corners into the plate's and halves them at most", () => {
    const plate = { left: 0, top: 0, right: 1000, bottom: 600 };
    expect(cornerRadii({ left: 2, top: 2, right: 998, bottom: 598, width: 996, height: 596 }, plate, 16, false)).toEqual([14, 14, 14, 14]);
    expect(cornerRadii({ left: 100, top: 100, right: 900, bottom: 500, width: 800, height: 400 }, plate, 16, false)).toEqual([6, 6, 6, 6]);
    expect(cornerRadii({ left: 0, top: 0, right: 8, bottom: 8, width: 8, height: 8 }, plate, 16, false)).toEqual([4, 6, 6, 6].map(() => 4));
    expect(cornerRadii({ left: 0, top: 0, right: 8, bottom: 8, width: 8, height: 8 }, plate, 16, true)).toEqual([0, 0, 0, 0]);
  });

  it("keeps the 40 newest pictures and drops the oldest past 1,500,000 characters", () => {
    let kept = {};
    const big = "x".repeat(700_000);
    for (let i = 0; i < 45; i++) kept = keepDesktops(kept, `k${i}`, { at: new Date(1e12 + i * 1000).toISOString(), src: i < 40 ? "s" : big });
    expect(Object.keys(kept)).toEqual(["k44", "k43"]);
    let small = {};
    for (let i = 0; i < 45; i++) small = keepDesktops(small, `k${i}`, { at: new Date(1e12 + i * 1000).toISOString(), src: "s" });
    expect(Object.keys(small).length).toBe(40);
    expect(small.k44).toBeDefined();
    expect(small.k4).toBeUndefined();
    const one = keepDesktops({}, "only", { at: new Date().toISOString(), src: "y".repeat(2_000_000) });
    expect(Object.keys(one)).toEqual(["only"]);
    // Right at the bound: the stored text is what was measured.
    const edge = keepDesktops(kept, "k45", { at: new Date(2e12).toISOString(), src: "z".repeat(700_000) });
    expect(JSON.stringify(edge).length).toBeLessThanOrEqual(1_500_000);
    expect(Object.keys(edge)).toEqual(["k45", "k44"]);
  });
});
