// The access section against the binding tool itself (`halvane-binding run` on the local services,
// under tests/app_account/with_keyring.sh): the request switch changes the running host and then
// follows the host's own "engine-host"; once the account is bound to the host, a grant saved in
// the editor raises the device's revision.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { pageSuite, startBindingTool } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
let tool;
const VIEWER = "cd".repeat(32);
before(async () => {
  tool = await startBindingTool({ signUp: true, bookKeySaved: true });
  // A remembered viewer, there before the host first starts.
  const host = `${tool.dir}/tool/data/engine/host`;
  mkdirSync(host, { recursive: true });
  writeFileSync(`${host}/pairs.json`, JSON.stringify([{ id: `p-${"1".repeat(32)}`, key: "1".repeat(32),
    viewer_pk: VIEWER, secret: "ef".repeat(32), name: "Ann", device: "Ann's laptop", since: "2026-01-01T00:00:00Z" }]));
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

it("a grant saved in the editor after the account is bound raises its revision", async () => {
  const { page, native } = await pages.open({ tool, languages: ["en-US"] });
  const call = (cmd, args) => page.evaluate(([c, a]) => window.__HALVANE_IPC__.invoke(c, a), [cmd, args ?? {}]);
  await page.getByTestId("layout").waitFor();
  await page.getByTestId("this-computer-address").waitFor({ timeout: 20000 });
  const { owner } = await call("book_open");
  await call("book_own_host_binding", { owner });
  // Opened after the binding, the section reads the grants with the account bound.
  await native.emit("menu://settings");
  const section = page.getByTestId("settings-device-grants");
  await section.getByText("Ann's laptop · asks for confirmation").waitFor({ timeout: 20000 });
  await section.getByTestId("grant-configure").click();
  await page.getByTestId("grant-enabled").click();
  await page.getByTestId("grant-save").click();
  await page.getByTestId("grant-editor").waitFor({ state: "detached", timeout: 20000 });
  await section.getByText("Ann's laptop · allowed without confirmation").waitFor();
  const grants = await call("engine_device_grants");
  const ann = grants.clients.find((c) => c.id === `g-${VIEWER}`);
  assert.equal(ann.revision, 1);
  assert.equal(ann.enabled, true);
});
