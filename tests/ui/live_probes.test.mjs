// The page against the binding tool itself (`halvane-binding run` on the local services and a
// keychain of its own): the capability probes answer what the tool serves. It runs under
// tests/app_account/with_keyring.sh, with the environment of the other page tests.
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

const ask = (page, cmd) => page.evaluate((c) => window.__HALVANE_IPC__.invoke(c).then(
  (value) => ({ value }), (error) => ({ error })), cmd);

it("the probes answer auth true, the engine's roles, and the updater off in a build tree", async () => {
  const { page } = await pages.open({ tool });
  // Signed in, the page shows its layout; while the account read fails, the sign-in canvas.
  await page.getByTestId("layout").or(page.getByTestId("auth-canvas")).waitFor();
  assert.deepEqual(await ask(page, "auth_config"), { value: true });
  // The tool runs both engine roles, on headless platforms.
  assert.deepEqual(await ask(page, "engine_config"), { value: { host: true, viewer: true } });
  // The tool runs from the build folder, which is no install layout.
  assert.deepEqual(await ask(page, "updater_config"), { value: false });
});
