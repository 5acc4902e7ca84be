// The query cache: data by key list, refetched by prefix, replaced by hand.
import { describe, expect, it } from "vitest";
import { fetchQuery, getQueryData, invalidate, setQueryData } from "./query.js";

describe("query cache", () => {
  it("refetches every query under a prefix and no other", async () => {
    const counts = { pairs: 0, devices: 0, me: 0 };
    const fetcher = (name) => async () => ++counts[name];
    await fetchQuery(["book", "pairs"], fetcher("pairs"));
    await fetchQuery(["book", "devices"], fetcher("devices"));
    await fetchQuery(["me"], fetcher("me"));
    await invalidate(["book"]);
    expect(counts).toEqual({ pairs: 2, devices: 2, me: 1 });
    expect(getQueryData(["book", "pairs"])).toBe(2);
    await invalidate([]);
    expect(counts).toEqual({ pairs: 3, devices: 3, me: 2 });
  });

  it("keeps the last data when a refetch fails, and takes data set by hand", async () => {
    let fail = false;
    await fetchQuery(["security-log"], async () => {
      if (fail) throw "network";
      return ["a"];
    });
    fail = true;
    await invalidate(["security-log"]);
    expect(getQueryData(["security-log"])).toEqual(["a"]);
    setQueryData(["security-log"], (old) => [...old, "b"]);
    expect(getQueryData(["security-log"])).toEqual(["a", "b"]);
  });

  it("asks once while a fetch is under way", async () => {
    let calls = 0;
    let release;
    const slow = () => new Promise((r) => { calls++; release = r; });
    const first = fetchQuery(["notifications"], slow);
    const second = fetchQuery(["notifications"], slow);
    await Promise.resolve();
    release([]);
    await Promise.all([first, second]);
    expect(calls).toBe(1);
  });
});
