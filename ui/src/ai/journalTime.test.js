// Journal times: the log's own local form shown relative to now, anything else as it is.
import { describe, expect, it } from "vitest";
import { journalTime } from "./journalTime.js";

describe("journalTime", () => {
  const now = new Date(2026, 2, 7, 9, 10, 0).getTime();
  it.each([
    ["2026-03-07 09.05.00", "5 minutes ago"],
    ["2026-03-07 09.09.58", "2 seconds ago"],
    ["2026-03-06 09.10.00", "yesterday"],
    ["2026-02-30 09.05.00", "2026-02-30 09.05.00"],
    ["2026-03-07T09:05:00Z", "2026-03-07T09:05:00Z"],
    ["", ""],
  ])("%s reads as %s", (t, label) => {
    expect(journalTime(t, now, "en").label).toBe(label);
  });
  it("keeps the full time for the tooltip", () => {
    expect(journalTime("2026-03-07 09.05.00", now, "en").full).toMatch(/2026/);
  });
});
