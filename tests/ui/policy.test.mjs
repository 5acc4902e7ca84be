// The built UI under the program's own content policy: every script it ships must run under the
// policy's hashes, and a script injected into the page must not.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });

it("runs every shipped script and refuses an unhashed inline one", async () => {
  const { page, native } = await pages.open({ query: "?edition=agent" });
  await page.getByTestId("agent-panel").waitFor();
  await native.waitForCall("set_shell_texts");
  assert.ok(["light", "dark"].includes(await page.evaluate(() => document.documentElement.dataset.theme)));
  const injected = await page.evaluate(() => {
    const s = document.createElement("script");
    s.textContent = "window.injected = true";
    document.head.appendChild(s);
    return window.injected === true;
  });
  assert.equal(injected, false);
  // The refusal above is the one violation expected.
  const refused = await page.evaluate(() => window.__violations.splice(0));
  assert.equal(refused.length, 1);
  assert.match(refused[0], /^script-src/);
});
