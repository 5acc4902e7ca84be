// Which root each window shows, the engine check, the agent panel, probes and the log bridge.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const OLD_CHROME = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/110.0.0.0 Safari/537.36";

describe("roots", () => {
  for (const [name, options, testId] of [
    ["the main window", {}, "layout"],
    ["the pill", { label: "pill", globals: { __BRELLIX_PILL__: { assistance_id: "a" } } }, "pill-root"],
    ["the request window", { label: "incoming" }, "incoming-root"],
    ["the agent edition", { query: "?edition=agent" }, "agent-panel"],
    ["the pill over the agent query", { label: "pill", query: "?edition=agent" }, "pill-root"],
    ["an unknown scenario", { query: "?scenario=bogus" }, "layout"],
  ]) {
    it(`${name} renders its root`, async () => {
      const { page } = await pages.open(options);
      await page.getByTestId(testId).waitFor({ state: "attached" });
    });
  }

  it("marks the small windows' view before the first paint and never checks their engine", async () => {
    const { page } = await pages.open({ label: "pill", userAgent: OLD_CHROME });
    await page.getByTestId("pill-root").waitFor({ state: "attached" });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.view), "pill");
    assert.equal(await page.evaluate(() => window.__BRELLIX_OLD_ENGINE__), undefined);
  });

  it("shows the update card on an old engine and runs no UI", async () => {
    const { page, native } = await pages.open({ userAgent: OLD_CHROME, languages: ["en-US"] });
    const card = page.getByTestId("engine-card");
    await card.waitFor();
    assert.match(await card.textContent(), /Update your system/);
    assert.equal(await page.evaluate(() => document.getElementById("root")), null);
    assert.equal(await page.title(), "Halvane");
    await card.getByRole("button", { name: "Close" }).click();
    await native.waitForCall("quit_app");
    assert.deepEqual(native.calls("set_shell_texts"), []);
  });

  it("the agent panel sends its own title and asks before quitting", async () => {
    const { page, native } = await pages.open({ query: "?edition=agent" });
    const texts = await native.waitForCall("set_shell_texts");
    assert.equal(texts.title, "Халвейн для\u00a0ИИ-агентов");
    assert.equal(texts.open, "Открыть Халвейн для\u00a0ИИ-агентов");
    await native.emit("tray://quit-request");
    await page.getByTestId("agent-quit").waitFor();
    assert.deepEqual(native.calls("quit_app"), []);
    await page.getByTestId("agent-quit-confirm").click();
    await native.waitForCall("quit_app");
  });
});

describe("probes", () => {
  it("a failed engine probe leaves the page on its fallback, asked once", async () => {
    const { page, native } = await pages.open({ handlers: { engine_config: () => {
      throw "engine missing";
    } } });
    await native.waitForCall("engine_config");
    await native.emit("engine-host", { address: "123456789" });
    await native.emit("tray://copy-address");
    await native.emit("menu://about");
    await page.getByTestId("about-dialog").waitFor();
    assert.equal(await page.getByTestId("toast").count(), 0);
    assert.equal(native.calls("engine_config").length, 1);
  });
});

describe("log bridge", () => {
  it("sends the start line and console errors, cut to 2,000 characters", async () => {
    const { page, native } = await pages.open();
    await native.waitForCall("debug_log", (a) => a.message === "started, visibility visible");
    await page.evaluate(() => console.error("x".repeat(5000), new Error("boom")));
    const line = await native.waitForCall("debug_log", (a) => a.message.startsWith("xxx"));
    assert.equal(line.message, "x".repeat(2000));
    const thrown = page.waitForEvent("pageerror");
    await page.evaluate(() => setTimeout(() => { throw new Error("uncaught here"); }));
    await native.waitForCall("debug_log", (a) => a.message.startsWith("Uncaught Error: uncaught here ("));
    await thrown;
    native.pageErrors.length = 0; // the error above is the one expected
  });

  it("keeps the page running when the log itself fails", async () => {
    const { page, native } = await pages.open();
    native.handle("debug_log", () => {
      throw "log closed";
    });
    await page.evaluate(() => console.error("first"));
    await native.waitForCall("debug_log", (a) => a.message === "first");
    await page.getByTestId("layout").waitFor();
    assert.equal(native.calls("debug_log").filter((a) => a.message.includes("log closed")).length, 0);
  });
});
