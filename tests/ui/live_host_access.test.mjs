// The access section against the binding tool itself (`halvane-binding run` on the local services,
// under tests/app_account/with_keyring.sh): the request switch changes the running host and then
// follows the host's own "engine-host".
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite, startBindingTool } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
let tool;
before(async () => {
  tool = await startBindingTool({ signUp: true });
});
after(async () => {
  await tool?.stop();
});

const checked = (page, id, value) => page.waitForFunction(([i, v]) =>
  document.querySelector(`[data-testid="${i}"]`)?.checked === v, [id, value], { timeout: 20000 });

it("the request switch changes the host and follows its status", async () => {
  const { page, native } = await pages.open({ tool, languages: ["en-US"] });
  await page.getByTestId("layout").waitFor();
  await native.emit("menu://settings");
  await page.getByTestId("settings-requests").waitFor();
  await checked(page, "settings-requests", true);
  await page.getByTestId("settings-requests").click();
  await checked(page, "settings-requests", false);
  // The host itself holds the change: a fresh status says so.
  const status = await page.evaluate(() => window.__HALVANE_IPC__.invoke("engine_host_start"));
  assert.equal(status.accept_requests, false);
  await page.getByTestId("settings-requests").click();
  await checked(page, "settings-requests", true);
});
