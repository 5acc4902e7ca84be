// The root for a window, the shell texts and the grouping of an address.
import { describe, expect, it } from "vitest";
import catalogs from "virtual:halvane-catalogs";
import { createTranslator } from "../i18n/runtime.js";
import { chooseRoot } from "./roots.js";
import { groupDigits, MENU_KEYS, shellTexts } from "./shellTexts.js";

const page = (globals = {}) => ({ ...globals, document: { getElementById: () => ({}) } });

describe("chooseRoot", () => {
  it.each([
    ["the main window", page(), "", "main"],
    ["the pill", page({ __BRELLIX_PILL__: {} }), "?edition=agent", "pill"],
    ["the pill before the request window", page({ __BRELLIX_PILL__: null, __BRELLIX_INCOMING__: {} }), "", "pill"],
    ["the request window", page({ __BRELLIX_INCOMING__: {} }), "", "incoming"],
    ["the agent edition", page(), "?edition=agent&scenario=x", "agent"],
    ["another edition", page(), "?edition=agents", "main"],
    ["an old engine", page({ __BRELLIX_OLD_ENGINE__: true }), "", null],
    ["no root element", { document: { getElementById: () => null } }, "", null],
  ])("%s", (_, w, search, want) => {
    expect(chooseRoot(w, search)).toBe(want);
  });
});

describe("shell texts", () => {
  it("carry the product name, the tray texts and the eighteen menu texts", () => {
    const t = createTranslator(catalogs.en, "en", "en-US");
    const texts = shellTexts(t);
    expect(texts).toMatchObject({ title: "Halvane", open: "Open Halvane", copy: "Copy address", quit: "Quit" });
    expect(Object.keys(texts.menu)).toEqual(MENU_KEYS);
    expect(texts.menu).toMatchObject({ about: "About Halvane", settings: "Settings…", close: "Close Window" });
  });

  it.each([["123456789", "123 456 789"], ["1234", "1 234"], ["12", "12"]])("groups %s", (digits, want) => {
    expect(groupDigits(digits)).toBe(want);
  });
});
