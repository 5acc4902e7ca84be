// Signs a new account up through the program's own sign-in screen, reading the e-mail code from
// the local account service's mail file, waits for the signed-in layout and confirms the new
// book's recovery key.
import { readFileSync } from "node:fs";
import { waitUntil } from "./rig.mjs";

const byId = (id) => `[data-testid="${id}"]`;

function mailedCode(file, email) {
  const lines = readFileSync(file, "utf8").trim().split("\n").filter((l) => l.startsWith(`${email} `));
  return lines.at(-1)?.split(" ")[1] ?? null;
}

// The new account's book raises its recovery key's hand-off, which stays over every page until
// the key is confirmed saved: confirmed here.
export async function confirmHandOff(rig) {
  const has = (id) => rig.page.exec(`return !!document.querySelector('${byId(id)}');`);
  await waitUntil("the recovery key's hand-off", () => has("handoff-key"), 30_000);
  await rig.page.click(byId("handoff-saved"));
  await rig.page.click(byId("handoff-done"));
  await waitUntil("the hand-off closed", async () => !(await has("handoff-dialog")), 30_000);
}

export async function signUpThroughScreen(rig, email, password) {
  const has = (id) => rig.page.exec(`return !!document.querySelector('${byId(id)}');`);
  // The sign-up form, from the welcome or from the sign-in step (a screen that mounts again after
  // the first choice opens on sign-in).
  await waitUntil("the sign-up form", async () => {
    if (await has("step-signUp")) return true;
    await rig.page.exec(`document.querySelector('${byId("welcome-sign-up")}, ${byId("to-sign-up")}')?.click();`);
    return false;
  }, 30_000);
  await rig.page.type(byId("email"), email);
  await rig.page.type(byId("password"), password);
  await rig.page.click(byId("consent-terms"));
  await rig.page.click(byId("consent-data"));
  await rig.page.click(byId("sign-up-submit"));
  await waitUntil("the e-mail step", () => has("step-verifyEmail"), 30_000);
  const code = await waitUntil("the mailed code", () => mailedCode(rig.services.mail, email));
  await rig.page.type(byId("code"), code);
  await waitUntil("the second-factor choice", () => has("step-choice"), 30_000);
  await rig.page.click(byId("choice-later"));
  await waitUntil("the signed-in layout", () => has("layout"), 30_000);
  await confirmHandOff(rig);
}
