// The settings table, the background settings' timing and the shared-settings merge.
import { describe, expect, it } from "vitest";
import { readAll, resolveTheme, SETTINGS } from "./schema.js";
import { createBackgroundSync } from "./background.js";
import { createSharedSync, fromBook, seedBook } from "./shared.js";

const defaults = Object.fromEntries(Object.entries(SETTINGS).map(([k, v]) => [k, v.default]));

describe("settings table", () => {
  it("round-trips every setting through storage, and ignores stored values that fail their check", () => {
    const stored = new Map();
    const read = (key, fallback, check) => {
      if (!stored.has(key)) return fallback;
      const v = JSON.parse(stored.get(key));
      return check(v) ? v : fallback;
    };
    expect(readAll(read)).toEqual(defaults);
    const changed = { ...defaults, locale: "zh", theme: "dark", "scroll-speed": "0.5", autostart: false };
    for (const [k, v] of Object.entries(changed)) stored.set(k, JSON.stringify(v));
    expect(readAll(read)).toEqual(changed);
    stored.set("theme", '"sepia"');
    stored.set("scroll-speed", "1");
    expect(readAll(read)).toMatchObject({ theme: "system", "scroll-speed": "1" });
  });

  it.each([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
  ])("theme %s with a dark system %s resolves to %s", (theme, dark, want) => {
    expect(resolveTheme(theme, dark)).toBe(want);
  });
});

describe("background settings", () => {
  function run(steps, platform = "Linux x86_64") {
    const sent = [];
    const sync = createBackgroundSync((v) => sent.push(v), platform);
    for (const [what, ...args] of steps) sync[what](...args);
    return sent;
  }
  it.each([
    ["nothing while signed out", [["update", true, true], ["update", true, false]], []],
    ["the current values once after sign-in", [["update", true, false], ["setSignedIn", true]],
      [{ autostart: true, closeToTray: false }]],
    ["again on each change after sign-in",
      [["update", true, true], ["setSignedIn", true], ["setSignedIn", true], ["update", true, true], ["update", false, true]],
      [{ autostart: true, closeToTray: true }, { autostart: false, closeToTray: true }]],
    ["nothing after signing out", [["setSignedIn", true], ["update", true, true], ["setSignedIn", false],
      ["update", false, false]], [{ autostart: true, closeToTray: true }]],
  ])("%s", (_, steps, want) => {
    expect(run(steps)).toEqual(want);
  });

  it("disables start at login on a platform without it", () => {
    expect(run([["update", true, true], ["setSignedIn", true]], "iPhone")).toEqual([{ autostart: false, closeToTray: true }]);
  });
});

describe("shared settings", () => {
  const local = { ...defaults, theme: "dark", smoothing: "2" };

  it.each([
    ["a differing valid book value is applied", { theme: "light" }, {}, { theme: "light" }],
    ["an invalid book value is not", { theme: "sepia", scrollSpeed: 7 }, {}, {}],
    ["an equal value is not", { theme: "dark" }, {}, {}],
    ["a pending local save wins over the book", { theme: "light" }, { theme: "dark" }, {}],
    ["names map to local keys", { scrollSpeed: "3", gameMouse: false }, {}, { "scroll-speed": "3", "game-mouse": false }],
  ])("%s", (_, book, pending, want) => {
    expect(fromBook(book, pending, local)).toEqual(want);
  });

  it("seeds the book with local non-default values it lacks", () => {
    expect(seedBook({ theme: "light" }, local)).toEqual({ smoothing: "2" });
    expect(seedBook({}, defaults)).toEqual({});
  });

  it("saves local changes the book does not know, and overlays them until answered", async () => {
    let settings = { theme: "light" };
    const saves = [];
    let answer;
    const bookSettings = {
      read: async () => settings,
      save: (partial) => {
        saves.push(partial);
        return new Promise((resolve) => (answer = () => resolve(Object.assign(settings, partial))));
      },
    };
    let current = { ...defaults, theme: "dark" };
    const sync = createSharedSync({ bookSettings, getLocal: () => current,
      applyLocal: (v) => (current = { ...current, ...v }) });
    await sync.unlocked();
    expect(current.theme).toBe("light");
    const saving = sync.localChanged("theme", "light", "dark");
    current.theme = "dark";
    settings = { theme: "light" };
    await sync.bookChanged();
    expect(current.theme).toBe("dark");
    answer();
    await saving;
    expect(saves).toEqual([{ theme: "dark" }]);
    expect(sync.localChanged("theme", "dark", "dark")).toBeUndefined();
    expect(sync.localChanged("theme", "light", "dark")).toBeUndefined();
    expect(sync.localChanged("animation", "auto", "high")).toBeUndefined();
  });
});
