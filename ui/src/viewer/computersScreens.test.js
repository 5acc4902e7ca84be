// The computers screens' rules: filters, board columns, keyboard moves, the palette's entries,
// the status texts, recent order, the route and the pair addresses' retries.
import { describe, expect, it, vi } from "vitest";
import { NO_FILTERS, activeFilterCount, applyFilters, resetFilters } from "./computerFilters.js";
import { boardColumns, gridMove, groupCount, listMove, neighbourColumn } from "./computersLayout.js";
import { paletteEntries } from "./paletteEntries.js";
import { asShown, comingOnline, presenceIndicator, qualityText, statusChip } from "./computerFacts.js";
import { busyForConnecting } from "./computersLogic.js";
import { sortComputers } from "./computersLogic.js";
import { readRoute, routeHash } from "./computersRoute.js";
import { createPairAddresses } from "./pairAddresses.js";
import { thisComputerIn } from "./computersData.js";

const groups = [{ id: "g1", name: "Home" }, { id: "g2", name: "Work" }, { id: "g1a", name: "Kids", parent_id: "g1" }];
const book = [
  { id: "a", name: "Alpha", address: "111111111", group_id: "g1", presence: "online", access: "unattended", os: "linux" },
  { id: "b", name: "Beta", address: "222222222", group_id: "g1a", presence: "offline", os: "windows", tag_ids: ["t1"] },
  { id: "c", name: "Gamma", address: "333333333", group_id: null, os: "macos", favorite: true },
  { id: "d", name: "Delta", address: "444444444", group_id: "g2", presence: "busy", busy_with: "Ann", favorite: true },
];
const ids = (list) => list.map((c) => c.id);

describe("filters", () => {
  it.each([
    [{ groupId: "g1" }, ["a", "b"]],
    [{ groupId: "g1a" }, ["b"]],
    [{ groupId: "none" }, ["c"]],
    [{ online: true }, ["a", "d"]],
    [{ unattended: true }, ["a"]],
    [{ tagId: "smart-on" }, ["a", "d"]],
    [{ tagId: "t1" }, ["b"]],
    [{ os: ["linux", "macos"] }, ["a", "c"]],
    [{ query: "ta", os: ["windows"] }, ["b"]],
  ])("%j keeps %j", (f, want) => {
    const tags = [{ id: "smart-on", kind: "smart-online" }, { id: "t1", name: "VIP" }];
    expect(ids(applyFilters(book, { ...NO_FILTERS, ...f }, { groups, tags }))).toEqual(want);
  });

  it("counts the active filters without the search, and a reset keeps the search", () => {
    const f = { query: "x", online: true, unattended: false, groupId: "none", tagId: null, os: ["linux"] };
    expect(activeFilterCount(f)).toBe(3);
    expect(resetFilters(f)).toEqual({ ...NO_FILTERS, query: "x" });
    expect(activeFilterCount(resetFilters(f))).toBe(0);
  });
});

describe("board and groups", () => {
  it("puts a subgroup's computer in its parent's column, counted in both groups", () => {
    const columns = boardColumns(book, groups);
    expect(columns.map((c) => [c.id, ids(c.items)])).toEqual([["g1", ["a", "b"]], ["g2", ["d"]], [null, ["c"]]]);
    expect(groupCount(book, groups, "g1")).toBe(2);
    expect(groupCount(book, groups, "g1a")).toBe(1);
    expect(neighbourColumn(columns, "g1a", groups, 1)).toBe("g2");
    expect(neighbourColumn(columns, "g2", groups, 1)).toBe(null);
    expect(neighbourColumn(columns, null, groups, 1)).toBeUndefined();
    expect(neighbourColumn(columns, "g1", groups, -1)).toBeUndefined();
  });
});

describe("keyboard moves", () => {
  // 10 items in rows of 4: 0-3, 4-7, 8-9.
  it.each([
    ["ArrowRight", 3, 4], ["ArrowLeft", 0, 0], ["ArrowRight", 9, 9],
    ["ArrowDown", 1, 5], ["ArrowDown", 6, 9], ["ArrowDown", 9, 9], ["ArrowDown", 8, 8],
    ["ArrowUp", 9, 5], ["ArrowUp", 2, 2], ["Home", 7, 0], ["End", 2, 9], ["a", 2, null],
  ])("grid %s from %i goes to %s", (key, from, to) => expect(gridMove(key, from, 10, 4)).toBe(to));

  it.each([
    ["ArrowDown", 0, 1], ["ArrowUp", 0, 0], ["PageDown", 0, 9], ["PageDown", 95, 99], ["PageUp", 50, 41],
    ["Home", 50, 0], ["End", 3, 99], ["Tab", 3, null],
  ])("list %s from %i goes to %i (ten rows visible)", (key, from, to) => expect(listMove(key, from, 100, 10)).toBe(to));
});

describe("palette", () => {
  const t = (id) => ({ "nav.home": "Home", "nav.computers": "Computers", "nav.securityLog": "Security log",
    "nav.settings": "Settings", "account.account": "Account", "account.devices": "Devices",
    "palette.action.copyAddress": "Copy this computer’s address", "palette.action.add": "Add computer",
    "palette.action.theme": "Switch dark and light theme", "palette.action.about": "About the app" }[id] ?? id);
  const types = (list) => list.map((e) => e.type);

  it("offers a book computer's valid address first and does not list it again", () => {
    const e = paletteEntries("222 222 222", book, t);
    expect(e[0]).toMatchObject({ type: "address", address: "222222222", computer: { id: "b" } });
    expect(e.filter((x) => x.type === "computer" && x.computer.id === "b")).toEqual([]);
    expect(types(e)).not.toContain("section");
  });

  it("hints on too few digits and shows no sections", () => {
    expect(types(paletteEntries("12", book, t))).toEqual(["hint"]);
  });

  it("lists favourites for an empty text and sections and actions by their names", () => {
    expect(paletteEntries("", book, t).filter((x) => x.type === "computer").map((x) => x.computer.id)).toEqual(["c", "d"]);
    expect(paletteEntries("  SETT  ", book, t).filter((x) => x.type === "section").map((x) => x.id)).toEqual(["settings"]);
    expect(paletteEntries("theme", book, t).map((x) => x.id)).toEqual(["theme"]);
    expect(paletteEntries("zzz", book, t)).toEqual([]);
  });

  it("shows at most six computers", () => {
    const many = Array.from({ length: 9 }, (_, i) => ({ id: `m${i}`, name: `Mac ${i}`, address: String(500000000 + i) }));
    expect(paletteEntries("mac", many, t).filter((x) => x.type === "computer")).toHaveLength(6);
  });
});

describe("status texts", () => {
  it.each([
    [{ presence: "busy", busy_with: "Ann", last_session_at: "x" }, { connecting: true }, "status.connecting"],
    [{ presence: "busy", busy_with: "Ann" }, {}, "card.busy"],
    [{ presence: "agent" }, {}, "card.agent"],
    [{ presence: "offline", last_seen_at: "2026-01-01T00:00:00Z", last_session_at: "y" }, {}, "card.lastSeen"],
    [{ presence: "offline", presence_known: false, last_seen_at: "z", last_session_at: "y" }, {}, "card.lastSession"],
    [{ presence: "online" }, {}, "card.noSessions"],
    [{ presence: "online" }, { checking: true }, "status.checking"],
  ])("%j %j chips %s", (c, opts, id) => expect(statusChip(c, opts).id).toBe(id));

  it.each([
    [{}, null],
    [{ presence: "offline" }, "presence.offline.hint"],
    [{ presence: "online", rtt_ms: 30 }, "presence.ping.good"],
    [{ presence: "agent", rtt_ms: 31 }, "presence.ping.fair"],
    [{ presence: "busy", rtt_ms: 81 }, "presence.ping.poor"],
    [{ presence: "online" }, "presence.ping.unknown"],
  ])("presence of %j is %s", (c, id) => expect(presenceIndicator(c)?.id ?? null).toBe(id));

  it("gives the last quality only for an offline computer that had a session", () => {
    expect(qualityText({ presence: "offline", rtt_ms: 50, last_session_at: "x" })).toEqual({ id: "quality.last.fair", args: { ms: 50 } });
    expect(qualityText({ presence: "offline", rtt_ms: 50 })).toBeNull();
    expect(qualityText({ presence: "online", rtt_ms: 90 })).toEqual({ id: "quality.poor", args: { ms: 90 } });
  });

  it("finds the computers that came online", () => {
    expect(ids(comingOnline([{ id: "a", presence: "offline" }, { id: "b", presence: "online" }, { id: "c", presence: "offline" }],
      [{ id: "c", presence: "agent" }, { id: "a", presence: "online" }, { id: "b", presence: "online" }, { id: "n", presence: "online" }]))).toEqual(["c", "a"]);
  });
});

describe("recent order", () => {
  it("takes the newest of the computer's own time and its recent sessions by id or address", () => {
    const list = [{ id: "x", name: "X", address: "111111111", last_session_at: "2026-01-01" },
      { id: "y", name: "Y", address: "222222222" }, { id: "z", name: "Z", address: "333333333", presence: "online" },
      { id: "w", name: "W", address: "444444444" }];
    const recents = [{ computer_id: "y", at: "2026-03-01" }, { computer_id: null, address: "444444444", at: "2026-02-01" }];
    expect(ids(sortComputers(list, "recent", undefined, recents))).toEqual(["y", "w", "x", "z"]);
  });
});

describe("route", () => {
  it.each([
    ["#computers", { tab: "all", group: null }],
    ["#computers?tab=mine&group=g1", { tab: "mine", group: "g1" }],
    ["#computers?tab=bogus", { tab: "all", group: null }],
    ["#home?tab=mine", { tab: "all", group: null }],
  ])("%s reads as %j", (hash, want) => expect(readRoute(hash)).toEqual(want));

  it("leaves the default tab unwritten", () => {
    expect(routeHash({ tab: "all", group: null })).toBe("#computers");
    expect(routeHash({ tab: "favorites", group: "g 1" })).toBe("#computers?tab=favorites&group=g+1");
  });
});

describe("pair addresses", () => {
  it("asks again after failures with waits doubling up to 30 s, then at the rotation", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-01-01T00:00:00Z") });
    try {
      let fails = 6;
      const derive = vi.fn(async () => {
        if (fails-- > 0) throw new Error("down");
        return { address: "987654321", rotates_at: new Date(Date.now() + 20_000).toISOString() };
      });
      const pairs = vi.fn(async () => ({ p: { secret: "s" } }));
      const api = createPairAddresses({ pairs, derive });
      api.want("p");
      const waits = [];
      let last = Date.now();
      for (let i = 0; i < 7; i++) {
        const before = derive.mock.calls.length;
        while (derive.mock.calls.length === before) await vi.advanceTimersByTimeAsync(100);
        waits.push(Math.round((Date.now() - last) / 1000));
        last = Date.now();
      }
      expect(waits).toEqual([0, 1, 2, 4, 8, 16, 30]);
      await vi.advanceTimersByTimeAsync(0);
      expect(api.store.get().p.address).toBe("987654321");
      expect(pairs).toHaveBeenCalledTimes(7);
      await vi.advanceTimersByTimeAsync(20_000);
      expect(derive).toHaveBeenCalledTimes(8);
      api.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("this computer", () => {
  const list = [{ id: "x" }, { id: "me", own_host: { host_key: "hk" } }, { id: "y" }];
  it.each([
    ["hk", true, { id: "me", hidden: false }, ["me", "x", "y"]],
    ["hk", false, { id: "me", hidden: true }, ["x", "y"]],
    ["other", true, { id: null, hidden: false }, ["x", "me", "y"]],
    [undefined, false, { id: null, hidden: false }, ["x", "me", "y"]],
  ])("host key %s shown %s", (key, shown, facts, order) => {
    const r = thisComputerIn(list, key, shown);
    expect({ id: r.id, hidden: r.hidden }).toEqual(facts);
    expect(r.list.map((c) => c.id)).toEqual(order);
  });
});

describe("the book's marks", () => {
  it("reads presence and live sessions from the family's status, so a computer in use cannot be connected", () => {
    const agent = asShown({ id: "a", status: "agent", agent_name: "Bot" });
    expect(agent).toMatchObject({ presence: "agent", presence_known: true, agent: { name: "Bot" } });
    expect(busyForConnecting(agent)).toBe(true);
    expect(busyForConnecting(asShown({ id: "b", status: "busy", busy_with: "Ann" }))).toBe(true);
    expect(asShown({ id: "c", status: "online", rtt_ms: 12 }).presence).toBe("online");
    expect(asShown({ id: "d" })).toMatchObject({ presence: null, presence_known: false });
  });
});
