// The card's rules and the revision order, as tables.
import { describe, expect, it } from "vitest";
import { takes } from "./revision.js";
import { accountAge, countdown, initialRights, remainingMs, toggleRight } from "./cardLogic.js";
import { answerArgs } from "./answering.js";
import { elapsed } from "../pill/pillText.js";

const p = (rev, req = "r") => ({ request: { req }, window_revision: rev });

describe("revisions", () => {
  it.each([
    [null, p("5"), true],
    [p("7"), p("5"), false],
    [p("9"), p("10"), true],
    [p("7"), p("7"), false],
    [p("7"), p("007"), false],
    [p("18446744073709551615"), p("18446744073709551616"), true],
    [null, p("0"), false],
    [null, { window_revision: "3" }, false],
  ])("%j then %j: %s", (current, next, want) => expect(takes(current, next, true)).toBe(want));
});

describe("the card", () => {
  it.each([
    [{ requested_perms: ["input"], linked_perms: [["clipboard", "files"]] }, ["view", "input"]],
    [{ requested_perms: ["files"], linked_perms: [["clipboard", "files"]] }, ["view", "clipboard", "files"]],
    [{ requested_perms: ["files"], linked_perms: [["input", "clipboard"], ["clipboard", "files"]] },
      ["view", "clipboard", "files"]],
  ])("starts %j with %j", (request, want) => expect(initialRights(request)).toEqual(want));

  it("turns a linked group on and off whole, never view", () => {
    const request = { linked_perms: [["clipboard", "files"]] };
    expect(toggleRight(["view", "input"], "clipboard", true, request)).toEqual(["view", "input", "clipboard", "files"]);
    expect(toggleRight(["view", "clipboard", "files"], "files", false, request)).toEqual(["view"]);
  });

  it.each([[0, ["incoming.newAccount", { days: 0 }]], [45, ["incoming.ageMonths", { count: 1 }]],
    [400, ["incoming.ageYears", { count: 1 }]], [null, null]])("age %j", (days, want) =>
    expect(accountAge(days)).toEqual(want));

  it("stands still while awaiting its first showing, then counts down to 0", () => {
    expect(remainingMs({ timeout_s: 60, awaiting_show: true }, 0, 50_000)).toBe(60_000);
    expect(remainingMs({ timeout_s: 60 }, 1000, 31_500)).toBe(29_500);
    expect(remainingMs({ timeout_s: 60, deadline_at: 10_000 }, 0, 20_000)).toBe(0);
    expect(countdown(29_500)).toBe("0:30");
    expect(elapsed("2026-01-01T00:00:00Z", Date.parse("2026-01-01T01:15:03Z"))).toBe("75:03");
    expect(elapsed("2026-01-01T00:00:10Z", Date.parse("2026-01-01T00:00:00Z"))).toBe("0:00");
  });

  it("sends remember only with an acceptance of a lasting request, a block only with a decline", () => {
    const request = { req: "r", temporary: false };
    expect(answerArgs(request, { accept: true, perms: ["view"], remember: false }))
      .toEqual({ req: "r", accept: true, perms: ["view"], remember: false });
    expect(answerArgs({ ...request, temporary: true }, { accept: true, perms: ["view"], remember: true }))
      .toEqual({ req: "r", accept: true, perms: ["view"] });
    expect(answerArgs(request, { accept: false, perms: ["view"], block: { report: true } }))
      .toEqual({ req: "r", accept: false, perms: [], block: { report: true, claimed: null } });
  });
});
