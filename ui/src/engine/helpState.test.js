import { describe, expect, it } from "vitest";
import { createPoll, displayedState, mergeAssistance, reportAcknowledged, reportFits, reportToSend } from "./helpState.js";

describe("help page statuses", () => {
  it("takes only the current code's statuses and never goes back", () => {
    const first = { id: "a", state: "active", expired: false, report_sent: false };
    expect(mergeAssistance(first, { id: "b", state: "inviting" }, "a")).toBeNull();
    const ended = mergeAssistance(first, { id: "a", state: "ended", report_sent: true, expired: true }, "a");
    const late = mergeAssistance(ended, { id: "a", state: "active", report_sent: false, expired: false, report_pending: true }, "a");
    expect(late).toMatchObject({ state: "ended", report_sent: true, expired: true, report_pending: false });
  });

  it("shows the state line by the first match, expiry from expires_at", () => {
    const now = 1_000_000_000_000;
    const inviting = { id: "a", state: "inviting", expires_at: now / 1000 + 1 };
    const cases = [
      [{ status: inviting, busy: "ending", error: true, now }, "guest.ending"],
      [{ status: inviting, busy: "startup", now }, "guest.startup"],
      [{ status: inviting, error: true, now }, "guest.error"],
      [{ status: inviting, now }, "guest.inviting"],
      [{ status: inviting, now: now + 1000 }, "guest.expired"],
      [{ status: { ...inviting, state: "claimed" }, now: now + 1000 }, "guest.expired"],
      [{ status: { ...inviting, state: "ended" }, now: now + 5000 }, "guest.ended"],
      [{ status: { ...inviting, state: "ended", expired: true }, now }, "guest.expired"],
      [{ status: { ...inviting, state: "approved" }, now }, "guest.claimed"],
      [{ status: { ...inviting, state: "active" }, now: now + 5000 }, "guest.active"],
    ];
    for (const [input, id] of cases) expect(displayedState(input), JSON.stringify(input)).toBe(id);
  });
});

describe("report", () => {
  it("counts UTF-8 bytes, not UTF-16 units", () => {
    expect(reportFits("a".repeat(2000))).toBe(true);
    expect(reportFits("a".repeat(2001))).toBe(false);
    expect(reportFits("я".repeat(1000))).toBe(true); // 2,000 bytes, 1,000 units
    expect(reportFits("я".repeat(1000) + "a")).toBe(false);
    expect(reportFits("😀".repeat(500))).toBe(true); // 2,000 bytes, 1,000 units
  });

  it("needs all three acknowledgement fields and resends the same report", () => {
    expect(reportAcknowledged({ stored: true, report_id: "r", stored_at: "t" })).toBe(true);
    expect(reportAcknowledged({ stored: true, stored_at: "t" })).toBe(false);
    const sent = { claimed: "bank", details: "first" };
    expect(reportToSend({ sentForConfirmation: sent, edited: { claimed: null, details: "changed" } })).toBe(sent);
  });
});

describe("poll", () => {
  it("never runs two polls at once and ignores failures", async () => {
    let release;
    let calls = 0;
    const taken = [];
    const tick = createPoll(
      () => {
        calls += 1;
        return calls === 1 ? new Promise((r) => (release = r)) : Promise.reject("network");
      },
      (s) => taken.push(s),
    );
    const first = tick();
    tick();
    expect(calls).toBe(1);
    release("s1");
    await first;
    await tick();
    expect(calls).toBe(2);
    expect(taken).toEqual(["s1"]);
  });
});
