// Local storage helpers over a stand-in storage that can refuse, throw and fill up.
import { afterEach, describe, expect, it } from "vitest";
import { dropOldKeys, postponeTotp, read, readRelay, readTotpLater, remove, write } from "./storage.js";

// Counts characters of keys and values against a quota, as the engines do; `withOld`: the old
// value of a key counts too while it is replaced.
class FakeStorage {
  constructor(quota = Infinity, { withOld = false } = {}) {
    this.map = new Map();
    this.quota = quota;
    this.withOld = withOld;
  }
  used() {
    let n = 0;
    for (const [k, v] of this.map) n += k.length + v.length;
    return n;
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    const before = this.map.get(k);
    if (this.withOld && before !== undefined && this.used() + k.length + String(v).length > this.quota)
      throw Object.assign(new Error("full"), { name: "QuotaExceededError", code: 22 });
    this.map.set(k, String(v));
    if (this.used() > this.quota) {
      before === undefined ? this.map.delete(k) : this.map.set(k, before);
      throw Object.assign(new Error("full"), { name: "QuotaExceededError", code: 22 });
    }
  }
  removeItem(k) {
    this.map.delete(k);
  }
}

const throwing = {
  getItem() { throw new Error("denied"); },
  setItem() { throw new Error("denied"); },
  removeItem() { throw new Error("denied"); },
};

const use = (storage) => Object.defineProperty(globalThis, "localStorage",
  { value: storage, configurable: true, writable: true });
afterEach(() => delete globalThis.localStorage);

const isTheme = (v) => ["system", "light", "dark"].includes(v);

describe("read", () => {
  it.each([
    ["missing", null, "system"],
    ["stored", '"dark"', "dark"],
    ["bad JSON", "dark", "system"],
    ["a failed check", '"purple"', "system"],
  ])("%s", (_, stored, want) => {
    const s = use(new FakeStorage());
    if (stored !== null) s.localStorage.setItem("brellix.theme", stored);
    expect(read("theme", "system", isTheme)).toBe(want);
  });

  it("falls back when storage throws or is missing", () => {
    use(throwing);
    expect(read("theme", "system", isTheme)).toBe("system");
    use(undefined);
    expect(read("theme", "system", isTheme)).toBe("system");
  });
});

describe("write and remove", () => {
  it("stores JSON under the prefix and removes it", () => {
    const s = new FakeStorage();
    use(s);
    expect(write("theme", "dark")).toBe(true);
    expect(s.getItem("brellix.theme")).toBe('"dark"');
    remove("theme");
    expect(s.getItem("brellix.theme")).toBe(null);
  });

  it.each([
    ["throwing storage", () => throwing, "dark"],
    ["a value JSON cannot hold", () => new FakeStorage(), 10n],
    ["full storage with no pictures to drop", () => new FakeStorage(20), "a long value that never fits"],
  ])("reports %s as not stored, without throwing", (_, make, value) => {
    use(make());
    expect(write("theme", value)).toBe(false);
  });

  it("drops the old screens key at load", () => {
    const s = use(new FakeStorage()).localStorage;
    s.setItem("brellix.history.screens", "[]");
    dropOldKeys();
    expect(s.getItem("brellix.history.screens")).toBe(null);
  });
});

describe("storage filled with remote-screen pictures", () => {
  const picture = (i) => ({ at: new Date(Date.UTC(2026, 0, 1 + i)).toISOString(), src: "x".repeat(1000) });
  function filled() {
    const s = new FakeStorage(6000);
    use(s);
    const pictures = {};
    for (let i = 0; i < 5; i++) pictures[`c${i}`] = picture(i);
    s.setItem("brellix.history.desktops", JSON.stringify(pictures));
    // Fill what is left with other data, so that nothing more fits.
    s.setItem("other", "y".repeat(6000 - s.used() - "other".length));
    return s;
  }

  it.each([
    ["a theme change", "theme", "dark", 1],
    ["a security event", "history.security", [{ id: "local-1", kind: "unattended-set" }], 1],
    ["a longer history", "history.security", Array(20).fill({ kind: "x".repeat(60) }), 2],
  ])("%s is stored by dropping the oldest pictures", (_, key, value, dropped) => {
    const s = filled();
    expect(write(key, value)).toBe(true);
    expect(read(key, null)).toEqual(value);
    const left = Object.keys(read("history.desktops", {}));
    expect(left).toEqual(["c0", "c1", "c2", "c3", "c4"].slice(dropped));
  });

  it("never drops pictures for a picture that does not fit", () => {
    const s = filled();
    const pictures = read("history.desktops", {});
    expect(write("history.desktops", { ...pictures, c9: picture(9) })).toBe(false);
    expect(Object.keys(read("history.desktops", {}))).toHaveLength(5);
    expect(s.getItem("other")).not.toBe(null);
  });

  it("replaces the pictures with fewer where the engine counts the old value while replacing it", () => {
    const s = new FakeStorage(6000, { withOld: true });
    use(s);
    const pictures = {};
    for (let i = 0; i < 5; i++) pictures[`c${i}`] = picture(i);
    s.setItem("brellix.history.desktops", JSON.stringify(pictures));
    const fewer = { c4: pictures.c4, c9: picture(9) };
    expect(write("history.desktops", fewer)).toBe(true);
    expect(read("history.desktops", null)).toEqual(fewer);
    s.quota = s.used() + 10;
    expect(write("history.desktops", { ...fewer, c10: picture(10) })).toBe(false);
    expect(read("history.desktops", null)).toEqual(fewer);
  });

  it("gives up once no picture is left", () => {
    filled();
    expect(write("theme", "z".repeat(7000))).toBe(false);
    expect(read("history.desktops", null)).toBe(null);
  });
});

describe("raw keys", () => {
  it("reads the relay list and the two-factor reminder outside the prefix", () => {
    const s = use(new FakeStorage()).localStorage;
    s.setItem("halvane.relay", '["a",3,"b"]');
    expect(readRelay()).toEqual(["a", "b"]);
    s.setItem("halvane.relay", "{");
    expect(readRelay()).toEqual([]);
    const events = [];
    globalThis.dispatchEvent = (e) => events.push(e.type);
    expect(postponeTotp("  Ann@Example.com ", 1000)).toBe(true);
    delete globalThis.dispatchEvent;
    expect(s.getItem("brellix:totp-later:ann%40example.com")).toBe(String(1000 + 7 * 86400000));
    expect(readTotpLater("ann@example.com")).toBe(1000 + 7 * 86400000);
    expect(events).toEqual(["brellix-totp-reminder"]);
  });
});
