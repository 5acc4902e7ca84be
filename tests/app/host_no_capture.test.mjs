// The real program on an X server without the shared-memory extension, where the host cannot
// capture the screen: signed in, the side bar's panel shows the Linux capture warning and its fix.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startRig, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";

let rig;
before(async () => { rig = await startRig({ xArgs: ["-extension", "MIT-SHM"] }); });
after(async () => { if (rig) await rig.stop(); });

test("without shared memory the panel warns that the screen cannot be captured", async () => {
  await signUpThroughScreen(rig, "noshm@example.org", "a long enough passphrase");
  const warning = await waitUntil("the capture warning", () => rig.page.exec(
    "return document.querySelector('[data-testid=\"this-computer-panel\"] [data-testid=\"permission-warning\"]')?.textContent ?? null;"),
  30_000);
  const permissions = await rig.invoke("engine_permissions");
  assert.equal(permissions.value.screen_recording, false, JSON.stringify(permissions));
  assert.equal(permissions.value.accessibility, true);
  // The catalog's text in the program's language, with the fix button.
  const expected = await rig.page.exec(
    "return document.querySelector('[data-testid=\"permission-fix\"]') !== null;");
  assert.equal(expected, true);
  assert.ok(warning.length > 20, warning);
});
