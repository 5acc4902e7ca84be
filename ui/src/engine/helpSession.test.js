import { describe, expect, it } from "vitest";
import { createHelpSession } from "./helpSession.js";

// A scripted native side: answers by command (a function of the arguments), with the events and
// the poll timer in the test's hands.
function side(answers) {
  const calls = [];
  const listeners = new Map();
  let tick = null;
  const session = createHelpSession({
    call: async (cmd, args) => {
      calls.push([cmd, args]);
      return answers[cmd](args);
    },
    listen: (event, fn) => {
      listeners.set(event, fn);
      return () => listeners.delete(event);
    },
    every: (_, fn) => {
      tick = fn;
      return () => (tick = null);
    },
  });
  return { session, calls, emit: (e, p) => listeners.get(e)?.(p), tick: () => tick?.(), names: () => calls.map((c) => c[0]) };
}

const inviting = (id, extra = {}) => ({ id, state: "inviting", code: "012345678", expires_at: 4e9, ...extra });

describe("help session", () => {
  it("starts a code once when idle, takes only its own statuses, and never polls twice at once", async () => {
    let answerPoll;
    let first = true;
    const s = side({
      assistance_status: () => (first ? ((first = false), { id: "old", state: "idle" }) : new Promise((r) => (answerPoll = r))),
      assistance_start: () => inviting("a-1"),
    });
    await Promise.all([s.session.open(), s.session.open()]);
    expect(s.names()).toEqual(["assistance_status", "assistance_start"]);
    expect(s.session.store.get()).toMatchObject({ busy: null, status: { id: "a-1", state: "inviting" } });

    s.emit("assistance-state", { id: "other", state: "ended" });
    s.emit("assistance-state", inviting("a-1", { state: "ended" }));
    s.emit("assistance-state", inviting("a-1", { state: "active" }));
    expect(s.session.store.get().status.state).toBe("ended");

    s.tick();
    s.tick();
    expect(s.names().filter((n) => n === "assistance_status")).toHaveLength(2);
    answerPoll(inviting("a-1", { expired: false }));
    s.session.close();
  });

  it("drops the old code's late answer once a new code is made, and clears the drafts", async () => {
    let late;
    let n = 0;
    const s = side({
      assistance_status: () => (n++ === 0 ? inviting("a-1", { state: "ended", report_draft: { claimed: "bank", details: "x" } })
        : new Promise((r) => (late = r))),
      assistance_start: () => inviting("a-2"),
      assistance_end: () => null,
    });
    await s.session.open();
    expect(s.session.store.get().sent).toEqual({ claimed: "bank", details: "x" });
    s.tick();
    await s.session.newCode();
    late(inviting("a-1", { state: "active" }));
    await Promise.resolve();
    expect(s.session.store.get()).toMatchObject({ status: { id: "a-2", state: "inviting" }, sent: null,
      edited: { claimed: null, details: "" } });
    expect(s.names()).toContain("assistance_end");
    s.session.close();
  });

  it("keeps a report whose acknowledgement is short pending and sends the same one again", async () => {
    const acks = [{ stored: true, stored_at: "t" }, { stored: true, report_id: "r", stored_at: "t" }];
    const s = side({
      assistance_status: () => inviting("a-1", { state: "ended", report_available: true }),
      assistance_report: () => acks.shift(),
    });
    await s.session.open();
    s.session.edit({ claimed: "police", details: "called me" });
    await s.session.sendReport();
    expect(s.session.store.get()).toMatchObject({ reportError: true, status: { report_pending: true } });
    s.session.edit({ details: "changed after sending" });
    await s.session.sendReport();
    const reports = s.calls.filter((c) => c[0] === "assistance_report").map((c) => c[1]);
    expect(reports).toEqual([{ id: "a-1", claimed: "police", details: "called me" }, { id: "a-1", claimed: "police", details: "called me" }]);
    expect(s.session.store.get().status).toMatchObject({ report_sent: true, report_pending: false });
    s.session.close();
  });
});
