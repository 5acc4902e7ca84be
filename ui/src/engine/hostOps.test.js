import { describe, expect, it } from "vitest";
import { createStatusFeed, hostOperations } from "./hostOps.js";

function rig({ supported = true, status = {}, answers = {} } = {}) {
  const calls = [];
  const history = [];
  const ops = hostOperations({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (a instanceof Error) throw a.message;
      return typeof a === "function" ? a(args) : a ?? null;
    },
    hostSupported: async () => supported,
    status: () => status,
    record: (kind, subject) => history.push([kind, subject]),
  });
  return { ops, calls, history };
}

describe("host operations", () => {
  it("records history only when the value changes, and the right password entry", async () => {
    const cases = [
      { status: { accept_requests: true }, op: ["setAcceptRequests", false], entry: "requests_off" },
      { status: { accept_requests: false }, op: ["setAcceptRequests", false], entry: null },
      { status: { address_mode: "rotating" }, op: ["setAddressMode", "fixed"], entry: "address_fixed" },
      { status: { address_mode: "fixed" }, op: ["setAddressMode", "fixed"], entry: null },
      { status: { incoming_mode: "unattended" }, op: ["setUnattendedPassword", "x"], entry: "unattended_changed" },
      { status: { incoming_mode: "on-request" }, op: ["setUnattendedPassword", "x"], entry: "unattended_enabled" },
      { status: {}, op: ["clearUnattendedPassword"], entry: "unattended_disabled" },
      { status: {}, op: ["setAllowAgents", false], entry: null },
    ];
    for (const c of cases) {
      const r = rig({ status: c.status });
      await r.ops[c.op[0]](c.op[1]);
      expect(r.history, JSON.stringify(c)).toEqual(c.entry ? [[c.entry, null]] : []);
    }
  });

  it("names the revoked and unblocked viewer, null when the listing fails", async () => {
    const r = rig({ answers: { engine_returning: [{ id: "p-1", name: "Ann" }], engine_blocked: new Error("x") } });
    await r.ops.revokeReturning("p-1");
    await r.ops.unblockViewer("b-1");
    expect(r.history).toEqual([["returning_revoked", "Ann"], ["viewer_unblocked", null]]);
    expect(r.calls.map(([c]) => c)).toEqual(["engine_returning", "engine_revoke_returning", "engine_blocked", "engine_unblock"]);
  });

  it("falls back without hosting", async () => {
    const r = rig({ supported: false });
    await expect(r.ops.setAcceptRequests(true)).rejects.toBe("unsupported");
    await expect(r.ops.setDeviceGrant({ id: "g" })).rejects.toBe("device-grants-unsupported");
    expect(await r.ops.returningClients()).toEqual([]);
    expect(await r.ops.deviceGrants()).toEqual({ available: false, clients: [] });
    expect(await r.ops.hostStatus()).toBeUndefined();
    expect(r.calls).toEqual([]);
  });

  it("gives no status when signed out and a failed one otherwise", async () => {
    expect(await rig({ answers: { engine_host_start: new Error("signed_out") } }).ops.hostStatus()).toBeUndefined();
    expect(await rig({ answers: { engine_host_start: new Error("the engine did not start") } }).ops.hostStatus())
      .toMatchObject({ failed: true });
  });
});

describe("host status feed", () => {
  it("merges an event that arrives during a fetch over its answer", () => {
    const feed = createStatusFeed();
    feed.beginFetch();
    feed.event({ accept_requests: false });
    expect(feed.endFetch({ accept_requests: true, online: true })).toEqual({ accept_requests: false, online: true });
    expect(feed.event({ online: false })).toEqual({ accept_requests: false, online: false });
    // A later fetch with no event in between takes the answer as it is.
    feed.beginFetch();
    expect(feed.endFetch({ accept_requests: true, online: true })).toEqual({ accept_requests: true, online: true });
  });
});
