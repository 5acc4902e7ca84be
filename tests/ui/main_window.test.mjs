// The main window against a scripted native side: shell texts, menu and tray events, the title
// strip, the settings page, notices and storage that is full.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const MENU_KEYS = ["about", "settings", "services", "hide", "hideOthers", "showAll", "quit", "edit", "undo",
  "redo", "cut", "copy", "paste", "selectAll", "window", "minimize", "zoom", "close"];

async function openSettingsPage(page, native) {
  // The window's effects send the shell texts in the same pass that hears the menu.
  await native.waitForCall("set_shell_texts");
  await native.emit("menu://settings");
  await page.getByTestId("settings-general").waitFor();
}

describe("shell texts", () => {
  it("are sent at mount and again after a change of language", async () => {
    const { page, native } = await pages.open({ languages: ["ru-RU"] });
    const first = await native.waitForCall("set_shell_texts");
    assert.deepEqual(Object.keys(first.menu), MENU_KEYS);
    assert.deepEqual([first.title, first.open, first.copy, first.quit, first.menu.quit],
      ["Халвейн", "Открыть Халвейн", "Скопировать адрес", "Выйти", "Завершить Халвейн"]);
    assert.equal(await page.title(), "Халвейн");
    await openSettingsPage(page, native);
    await page.getByTestId("setting-locale").selectOption("zh");
    const zh = await native.waitForCall("set_shell_texts", (a) => a.menu.about === "关于 Halvane");
    assert.equal(zh.title, "Halvane");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
    await page.getByTestId("setting-locale").selectOption("en");
    await native.waitForCall("set_shell_texts", (a) => a.menu.settings === "Settings…" && a.open === "Open Halvane");
    assert.equal(await page.evaluate(() => localStorage.getItem("brellix.locale")), '"en"');
  });

  it("follow the first known preferred language", async () => {
    const { page, native } = await pages.open({ languages: ["de-DE", "zh-TW"] });
    await native.waitForCall("set_shell_texts", (a) => a.copy === "复制地址");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
  });
});

describe("menu and tray", () => {
  it("menu://settings opens the settings page at its sections", async () => {
    const { page, native } = await pages.open();
    await page.getByTestId("home").waitFor();
    await openSettingsPage(page, native);
    assert.equal(await page.getByTestId("home").count(), 0);
    assert.equal(await page.locator("#settings-general").count(), 1);
  });

  it("menu://about shows the name and version", async () => {
    const { page, native } = await pages.open({ languages: ["en-US"] });
    await native.waitForCall("set_shell_texts");
    await native.emit("menu://about");
    const dialog = page.getByTestId("about-dialog");
    await dialog.getByText("Version 1.0.59").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("tray://copy-address copies the digits and shows them grouped", async () => {
    const { page, native } = await pages.open({ handlers: { engine_config: () => ({ host: true, viewer: false }) } });
    await native.waitForCall("engine_config");
    await page.evaluate(() => new Promise((r) => setTimeout(r)));
    await native.emit("engine-host", { address: "123456789", online: true });
    await native.emit("tray://copy-address");
    await page.getByTestId("toast").getByText("Адрес 123\u00a0456\u00a0789 скопирован").or(
      page.getByTestId("toast").getByText("Адрес 123 456 789 скопирован")).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "123456789");
  });
});

describe("title strip", () => {
  it("drags, maximizes on double-click and logs a failed button", async () => {
    const { page, native } = await pages.open();
    native.handle("window_button", ({ action }) => {
      if (action === "close") throw "nope";
      return null;
    });
    const strip = page.getByTestId("title-strip");
    await strip.waitFor();
    await strip.click({ position: { x: 20, y: 10 } });
    await native.waitForCall("plugin:window|start_dragging");
    await strip.dblclick({ position: { x: 20, y: 10 } });
    await native.waitForCall("window_button", (a) => a.action === "maximize");
    await page.getByTestId("window-minimize").click();
    await native.waitForCall("window_button", (a) => a.action === "minimize");
    await page.getByTestId("window-close").click();
    await native.waitForCall("debug_log", (a) => a.message === "window button close failed: nope");
  });
});

describe("settings", () => {
  it("close-to-tray sends nothing while signed out", async () => {
    const { page, native } = await pages.open();
    await openSettingsPage(page, native);
    const box = page.getByTestId("setting-close-to-tray");
    await box.uncheck();
    await box.check();
    assert.equal(await page.evaluate(() => localStorage.getItem("brellix.close-to-tray")), "true");
    await native.emit("menu://about");
    await page.getByTestId("about-dialog").waitFor();
    assert.deepEqual(native.calls("set_close_to_tray"), []);
    assert.deepEqual(native.calls("plugin:autostart|enable"), []);
  });

  it("a stored dark theme is drawn from the first frame and sets the window theme", async () => {
    const { page, native } = await pages.open({ storage: { "brellix.theme": '"dark"' } });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await native.waitForCall("plugin:window|set_theme", (a) => a.value === "dark");
  });

  it("persists a theme change on a page whose storage is filled with pictures", async () => {
    const { page, native } = await pages.open();
    const kept = await page.evaluate(() => {
      const pictures = {};
      const src = "data:image/jpeg;base64," + "A".repeat(480 * 1024);
      for (let i = 0; i < 40; i++) {
        pictures[`c${i}`] = { at: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(), src };
        try {
          localStorage.setItem("brellix.history.desktops", JSON.stringify(pictures));
        } catch {
          delete pictures[`c${i}`];
          break;
        }
      }
      // Top up to the quota with what is left.
      let filler = "B".repeat(64 * 1024);
      for (let n = 0; filler.length > 16; n++) {
        try {
          localStorage.setItem(`filler${n}`, filler);
        } catch {
          filler = filler.slice(0, filler.length / 2);
        }
      }
      return Object.keys(pictures).length;
    });
    assert.ok(kept > 2, `only ${kept} pictures fit`);
    await openSettingsPage(page, native);
    await page.getByTestId("setting-theme").selectOption("dark");
    await page.waitForFunction(() => localStorage.getItem("brellix.theme") === '"dark"');
    const left = await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem("brellix.history.desktops"))));
    assert.ok(left.length < kept && !left.includes("c0"), `pictures left: ${left}`);
  });
});

describe("updates", () => {
  it("shows the restart notice once after the version changed", async () => {
    const { page } = await pages.open({ storage: { "brellix.seen-version": '"1.0.58"' } });
    await page.getByTestId("toast").getByText("Халвейн обновлён до\u00a0версии 1.0.59").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("brellix.seen-version")), '"1.0.59"');
    await page.reload();
    await page.getByTestId("layout").waitFor();
    await page.evaluate(() => new Promise((r) => setTimeout(r)));
    assert.equal(await page.getByTestId("toast").count(), 0);
  });
});

describe("screenshots", () => {
  const dir = process.env.HALVANE_UI_SHOTS ?? join(process.cwd(), "ui-shots");
  mkdirSync(dir, { recursive: true });
  for (const [lang, languages, nav] of [["ru", ["ru-RU"], "Главная"], ["en", ["en-US"], "Home"], ["zh", ["zh-CN"], "主页"]]) {
    it(`the main window in ${lang}`, async () => {
      const { page, native } = await pages.open({ languages });
      await page.getByTestId("nav-home").getByText(nav).waitFor();
      await native.emit("menu://settings");
      await page.getByTestId("settings-general").waitFor();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(dir, `main-${lang}.png`) });
    });
  }
});
