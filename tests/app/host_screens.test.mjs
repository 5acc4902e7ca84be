// This computer's screens in the real program, signed up through the sign-in screen: the panel's
// grouped address and online state, the permanent password set in the dialog and a visitor let in
// with it, decoding pictures of the program's display, the request
// switch and the fixed address written to settings.json, revoke and unblock written to
// pairs.json and blocked.json, pictures of the screens that are not one colour, and the sign-in
// screen again after signing out.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { spawn } from "node:child_process";
import { startRig, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";

let rig;
let host;
const EMAIL = "host@example.org";
const PASSWORD = "a long enough passphrase";
const VIEWER_PK = "cd".repeat(32);
const BLOCKED_PK = "ab".repeat(32);

before(async () => {
  rig = await startRig();
  // Seeded before the first sign-in starts the host.
  host = join(rig.dirs.data, "app.halvane.desktop", "engine", "host");
  mkdirSync(host, { recursive: true });
  writeFileSync(join(host, "pairs.json"), JSON.stringify([{ id: `p-${"1".repeat(32)}`, key: "1".repeat(32),
    viewer_pk: VIEWER_PK, secret: "ef".repeat(32), name: "Ann", device: "Ann's laptop", since: "2026-01-01T00:00:00Z" }]));
  writeFileSync(join(host, "blocked.json"), JSON.stringify([{ id: `b-${"2".repeat(32)}`, key: "2".repeat(32),
    viewer_pk: BLOCKED_PK, account: null, device: "Bob's phone", since: "2026-01-02T00:00:00Z", reported: false }]));
});
after(async () => { if (rig) await rig.stop(); });

const byId = (id) => `[data-testid="${id}"]`;
const shown = (id) => rig.page.waitFor(`return !!document.querySelector('${byId(id)}');`, 30_000);
const text = (id) => rig.page.exec(`return document.querySelector('${byId(id)}')?.textContent ?? null;`);
// The page's own click on the element, scrolled into view: toasts may lie over it.
const press = (id) => rig.page.exec(`const e = document.querySelector('${byId(id)}'); e.scrollIntoView(); e.click();`);
// A store as the host last wrote it; null before its first write.
function readJson(name) {
  try {
    return JSON.parse(readFileSync(join(host, name), "utf8"));
  } catch {
    return null;
  }
}
const shot = async (name) => {
  const s = await rig.xshot("main", join(rig.dirs.shots, `${name}.png`));
  assert.equal(s.status, 0, s.error);
  assert.equal(s.flat, false, name);
};

test("signed up through the sign-in screen, the panel shows the grouped address online", async () => {
  await signUpThroughScreen(rig, EMAIL, PASSWORD);
  await shown("layout");
  await waitUntil("the grouped address", async () => /^\d{3} \d{3} \d{3}$/.test((await text("this-computer-address")) ?? ""), 30_000);
  await waitUntil("the host online", async () => /^Online|^В сети|^在线/.test((await text("this-computer-status")) ?? ""), 60_000);
  await shot("panel");
});

// A visitor with the password: `halvane-endpoint viewer --decode`'s output and exit status.
function visit(address, password) {
  const viewer = spawn(process.env.HALVANE_ENDPOINT, ["viewer", "--rv", rig.services.rv, "--state",
    join(rig.dirs.root, "viewer"), "--target", address, "--password-stdin", "--decode", "--for", "3"],
  { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  viewer.stdout.on("data", (d) => (out += d));
  viewer.stdin.end(`${password}\n`);
  return new Promise((resolve) => viewer.once("exit", (status) => resolve({ status, out })));
}

test("the dialog sets the permanent password", async () => {
  await rig.page.click(byId("this-computer-mode"));
  await shown("unattended-password");
  await shot("dialog");
  await rig.page.type(byId("unattended-password"), "twelve chars+");
  await rig.page.type(byId("unattended-repeat"), "twelve chars+");
  await rig.page.click(byId("unattended-submit"));
  await rig.page.waitFor(`return !document.querySelector('${byId("unattended-dialog")}');`, 60_000);
  const status = await rig.invoke("engine_host_start");
  assert.equal(status.value.incoming_mode, "unattended");

  // A visitor gets in with it and decodes pictures of the program's display.
  const address = (await text("this-computer-address")).replace(/\D/g, "");
  // Three seconds on a loaded machine may end before the first key frame: a few more goes, each
  // of which has to get in.
  let decoded = 0;
  let out = "";
  for (let go = 0; go < 3 && decoded === 0; go++) {
    const visited = await visit(address, "twelve chars+");
    out = visited.out;
    assert.equal(visited.status, 0, out);
    assert.match(out, /^session up$/m);
    decoded = Number(/^picture frames=\d+ decoded=(\d+)/m.exec(out)?.[1] ?? 0);
  }
  assert.ok(decoded > 0, out);
});

test("requests off and the fixed address reach settings.json; revoke and unblock reach the stores", async () => {
  await press("nav-settings");
  await shown("settings-requests");
  await shown("returning-revoke");
  await press("returning-revoke");
  await waitUntil("pairs.json without Ann", () => readJson("pairs.json")?.length === 0);
  await shown("blocked-unblock");
  await shot("sections");
  await press("blocked-unblock");
  await waitUntil("blocked.json without Bob", () => readJson("blocked.json")?.length === 0);
  await press("settings-requests");
  await waitUntil("requests off in settings.json", () => readJson("settings.json")?.accept_requests === false);
  await press("settings-address-fixed");
  await waitUntil("the fixed address in settings.json", () => readJson("settings.json")?.address_mode === "fixed");
});

test("after signing out the sign-in screen shows, and its help link the one-time help page", async () => {
  const out = await rig.invoke("auth_sign_out");
  assert.equal(out.ok, true, JSON.stringify(out));
  await rig.page.exec("location.reload();");
  await shown("auth-canvas");
  // The one-time help link shows only where the service offers remote help.
  const offer = await rig.invoke("assistance_capabilities");
  if (offer.ok && offer.value?.available === true) {
    await shown("guest-entry");
    // The link opens the one-time help page in place of the sign-in screen.
    await press("guest-entry");
    await shown("help-page");
  } else assert.equal(await rig.page.exec(`return !!document.querySelector('${byId("guest-entry")}');`), false);
});
