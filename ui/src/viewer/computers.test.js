// The computers screens' rules: search, sorting and the list's rendered window.
import { describe, expect, it } from "vitest";
import { matchesSearch, sortComputers, visibleRows } from "./computersLogic.js";

describe("computers", () => {
  it("matches digits against the address and text against name, note and system, ё as е", () => {
    const c = { address: "123456789", name: "Ёлка", note: "office", os_label: "Linux" };
    expect(matchesSearch(c, "456 78")).toBe(true);
    expect(matchesSearch(c, "999")).toBe(false);
    expect(matchesSearch(c, "елк")).toBe(true);
    expect(matchesSearch(c, "OFFICE")).toBe(true);
    expect(matchesSearch(c, "linux")).toBe(true);
    expect(matchesSearch(c, "mac")).toBe(false);
  });

  it("sorts by status then name, and by quality with unknown last", () => {
    const list = [{ name: "b", presence: "offline", rtt_ms: 5 }, { name: "a", presence: "busy" },
      { name: "c", presence: "online", rtt_ms: 40 }, { name: "d", presence: "online", rtt_ms: 10 }];
    expect(sortComputers(list, "status").map((c) => c.name)).toEqual(["c", "d", "a", "b"]);
    expect(sortComputers(list, "quality").map((c) => c.name)).toEqual(["b", "d", "c", "a"]);
  });

  it("renders the visible rows with eight more on each side", () => {
    expect(visibleRows(2000, 0, 480)).toEqual({ first: 0, last: 18 });
    expect(visibleRows(2000, 48 * 1000, 480)).toEqual({ first: 992, last: 1018 });
    expect(visibleRows(5, 0, 480)).toEqual({ first: 0, last: 5 });
  });
});
