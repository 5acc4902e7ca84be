// The service banners from the status document, the misses and the network.
import { describe, expect, it } from "vitest";
import { createStatusPoll, maintenanceMessage, statusBanners } from "./banners.js";

const NOW = Date.parse("2026-12-17T12:00:00Z");
const HOUR = 3_600_000;
const doc = (maintenance) => ({ maintenance });
const MESSAGE = { ru: "Работы", en: "Works" };

describe("service banners", () => {
  it.each([
    ["nothing when all is well", doc({ state: "none" }), 0, true, []],
    ["nothing before the first answer", undefined, 0, true, []],
    ["an active maintenance", doc({ state: "active", message: MESSAGE }), 0, true, ["active:Works"]],
    ["a maintenance in 23 hours", doc({ state: "scheduled", starts_at: new Date(NOW + 23 * HOUR).toISOString() }), 0, true,
      ["scheduled:null"]],
    ["none in 25 hours", doc({ state: "scheduled", starts_at: new Date(NOW + 25 * HOUR).toISOString() }), 0, true, []],
    ["none without a start", doc({ state: "scheduled", message: MESSAGE }), 0, true, []],
    ["one miss is quiet", doc({ state: "none" }), 1, true, []],
    ["two misses warn", doc({ state: "none" }), 2, true, ["unreachable:undefined"]],
    ["two misses offline are quiet", doc({ state: "none" }), 2, false, []],
    ["misses during active maintenance show only it", doc({ state: "active" }), 3, true, ["active:null"]],
    ["a document of another shape", [1, 2], 0, true, []],
  ])("%s", (_, d, misses, online, want) => {
    const got = statusBanners({ doc: d, misses, online, now: NOW, lang: "en" });
    expect(got.map((b) => `${b.kind}:${b.message}`)).toEqual(want);
  });

  it("drops a scheduled maintenance the user closed, and only that start", () => {
    const starts = new Date(NOW + HOUR).toISOString();
    const d = doc({ state: "scheduled", starts_at: starts });
    expect(statusBanners({ doc: d, misses: 0, online: true, now: NOW, lang: "ru", dismissed: new Set([starts]) })).toEqual([]);
    const later = doc({ state: "scheduled", starts_at: new Date(NOW + 2 * HOUR).toISOString() });
    expect(statusBanners({ doc: later, misses: 0, online: true, now: NOW, lang: "ru", dismissed: new Set([starts]) }))
      .toHaveLength(1);
  });

  it.each([
    ["the UI language", "en", MESSAGE, "Works"],
    ["Russian for another language", "zh", MESSAGE, "Работы"],
    ["none without either", "zh", { en: "Works" }, null],
    ["none for a blank text", "en", { en: " ", ru: 5 }, null],
    ["none for no object", "en", "Works", null],
  ])("the maintenance message: %s", (_, lang, message, want) => expect(maintenanceMessage(message, lang)).toBe(want));
});

describe("the status poll", () => {
  it("keeps the last document over misses and starts counting again after an answer", async () => {
    const answers = [() => ({ maintenance: { state: "active" } }), () => { throw "network"; }, () => { throw "network"; },
      () => ({ maintenance: { state: "none" } })];
    const poll = createStatusPoll(async () => answers.shift()());
    await poll.poll();
    await poll.poll();
    expect(await poll.poll()).toEqual({ doc: { maintenance: { state: "active" } }, misses: 2 });
    expect(await poll.poll()).toEqual({ doc: { maintenance: { state: "none" } }, misses: 0 });
  });
});
