import { describe, expect, it } from "vitest";
import { MAX_BLOCKS, createBlockSync, mergeBlocks, sameBlocks } from "./blockSync.js";

const entry = (n, extra = {}) => ({
  id: `b-${n}`,
  key: `${n}`,
  viewer_pk: String(n).padStart(64, "0"),
  account: null,
  device: "laptop",
  since: "2026-03-01T10:00:00Z",
  reported: false,
  ...extra,
});

describe("mergeBlocks", () => {
  it("keeps an unblock from the book unless the viewer was blocked again later", () => {
    const tomb = entry(1, { unblocked_at: "2026-03-02T10:00:00Z" });
    const cases = [
      // local since before the unblock (and in another zone): the tombstone wins
      { since: "2026-03-02T12:00:00+03:00", kept: true },
      { since: "2026-03-02T11:00:00+02:00", kept: true }, // the same instant
      { since: "2026-03-02T10:00:01Z", kept: false },
      { since: "not a time", kept: true },
    ];
    for (const c of cases) {
      const { book, local } = mergeBlocks([tomb], [entry(1, { since: c.since })]);
      expect(book[0].unblocked_at !== undefined, c.since).toBe(c.kept);
      expect(local.length, c.since).toBe(c.kept ? 0 : 1);
    }
  });

  it("adds local entries, marks reported, and gives one entry for two computers", () => {
    const book = [entry(1)];
    const fromA = mergeBlocks(book, [entry(1, { reported: true }), entry(2)]);
    expect(fromA.book).toEqual([entry(1, { reported: true }), entry(2)]);
    // The second computer blocked the same viewer without reporting: still one entry, reported.
    const fromB = mergeBlocks(fromA.book, [entry(2, { since: "2026-03-05T00:00:00Z" })]);
    expect(fromB.book.filter((e) => e.id === "b-2")).toHaveLength(1);
    expect(fromB.book.find((e) => e.id === "b-1").reported).toBe(true);
    expect(fromB.local.map((e) => e.id)).toEqual(["b-1", "b-2"]);
  });

  it("trims only tombstones beyond the limit, oldest first", () => {
    const live = Array.from({ length: MAX_BLOCKS - 1 }, (_, i) => entry(i + 10));
    const tombs = [
      entry(1, { unblocked_at: "2026-01-03T00:00:00Z" }),
      entry(2, { unblocked_at: "2026-01-01T00:00:00Z" }),
      entry(3, { unblocked_at: "2026-01-02T00:00:00Z" }),
    ];
    const { book } = mergeBlocks([...tombs, ...live], []);
    expect(book).toHaveLength(MAX_BLOCKS);
    expect(book.filter((e) => e.unblocked_at).map((e) => e.id)).toEqual(["b-1"]);
    // Too few tombstones: the list stays longer rather than lose a block.
    const many = Array.from({ length: MAX_BLOCKS + 5 }, (_, i) => entry(i));
    expect(mergeBlocks(many, []).book).toHaveLength(MAX_BLOCKS + 5);
  });
});

describe("sameBlocks", () => {
  it("compares the eight fields as sets, an absent account as null", () => {
    const { account: _a, ...noAccount } = entry(1);
    expect(sameBlocks([entry(1), entry(2)], [entry(2), noAccount])).toBe(true);
    expect(sameBlocks([entry(1)], [entry(1, { reported: true })])).toBe(false);
    expect(sameBlocks([entry(1)], [entry(1, { unblocked_at: "2026-01-01T00:00:00Z" })])).toBe(false);
  });
});

describe("createBlockSync", () => {
  function rig(over = {}) {
    const calls = [];
    let gen = 1;
    let book = [];
    let here = [entry(1)];
    const deps = {
      generation: () => gen,
      unlocked: () => true,
      exportBlocks: async () => {
        calls.push("export");
        return here;
      },
      readBook: () => book,
      saveBook: async (list) => {
        calls.push("save");
        await Promise.resolve();
        book = list;
        calls.push("saved");
      },
      setBlocks: async (list) => {
        calls.push(`set ${list.length}`);
        here = list;
      },
      ...over,
    };
    return { calls, deps, setGen: (g) => (gen = g), setBook: (b) => (book = b) };
  }

  it("runs one at a time and awaits the book save before the engine; a settled list rests", async () => {
    const r = rig();
    r.setBook([entry(2)]);
    const sync = createBlockSync(r.deps);
    await Promise.all([sync(), sync()]);
    expect(r.calls).toEqual(["export", "save", "saved", "set 2", "export"]);
  });

  it("drops a run silently on failure or a generation change", async () => {
    const failing = rig({ exportBlocks: async () => Promise.reject("unauthorized") });
    await expect(createBlockSync(failing.deps)()).resolves.toBeUndefined();
    const r = rig();
    r.setBook([entry(2)]);
    const sync = createBlockSync(r.deps);
    r.deps.exportBlocks = async () => {
      r.setGen(2);
      return [entry(1)];
    };
    await sync();
    expect(r.calls).toEqual([]);
  });
});
