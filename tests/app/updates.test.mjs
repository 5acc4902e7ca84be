// In-app updates in the real application: with the account service's update routes, an install
// layout and the release signer's key, a signed-in window shows the mandatory update once it is
// downloaded and verified, the maintenance under way, the side bar's version button and the
// updates section, in X-level pictures; its restart puts the new version in place and runs it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startRig, waitUntil } from "./rig.mjs";

let rig;
let work;

// The release signer's key and a mandatory release of a marker program.
function prepare(dir) {
  const releases = join(dir, "releases");
  execFileSync("minisign", ["-G", "-W", "-p", join(dir, "k.pub"), "-s", join(dir, "k.sec")], { stdio: "ignore" });
  mkdirSync(join(releases, "notes"), { recursive: true });
  mkdirSync(join(dir, "layout"));
  writeFileSync(join(releases, "status.json"), JSON.stringify({ maintenance: { state: "active",
    message: { ru: "Обновляем сервер", en: "Updating the server" } } }));
  writeFileSync(join(releases, "notes", "1.0.59.en.json"), JSON.stringify({ version: "1.0.59",
    items: [{ title: "Faster start", body: "The window opens sooner." }] }));
  const tree = join(dir, "tree");
  mkdirSync(join(tree, "bin"), { recursive: true });
  writeFileSync(join(tree, "bin", "brellix-desktop"), `#!/bin/sh\necho "ran $#" > '${join(dir, "ran")}'\n`);
  chmodSync(join(tree, "bin", "brellix-desktop"), 0o755);
  const at = join(releases, "beta", "1.0.60");
  mkdirSync(at, { recursive: true });
  execFileSync("tar", ["-C", tree, "-czf", join(at, "linux-x86_64.tar.gz"), "."]);
  execFileSync("minisign", ["-S", "-s", join(dir, "k.sec"), "-m", join(at, "linux-x86_64.tar.gz"),
    "-t", "timestamp:1\tfile:linux-x86_64.tar.gz\tversion:1.0.60"], { stdio: "ignore" });
  writeFileSync(join(at, "offer.json"), JSON.stringify({ mandatory: true }));
  return { releases, root: join(dir, "layout"), pubkey: readFileSync(join(dir, "k.pub")).toString("base64") };
}

// A fresh account, signed up by the binding tool into the rig's keychain, as the application's
// own sign-up leaves it.
function signUp() {
  const tool = spawn(process.env.HALVANE_BINDING, ["run", "--data", join(rig.dirs.root, "tool"),
    "--sign-up", rig.services.mail], { env: rig.env, stdio: ["ignore", "ignore", "inherit"] });
  return new Promise((resolve, reject) => tool.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`sign-up: ${code}`)))));
}

const shown = (testId) => `return !!document.querySelector("[data-testid='${testId}']")`;

before(async () => {
  const dir = mkdtempSync(join(tmpdir(), "halvane-rig-updates-"));
  work = { dir, ...prepare(dir) };
  rig = await startRig({ env: { LANGUAGE: "en", ZENTRA_UPDATER_ROOT: work.root, ZENTRA_UPDATER_PUBKEY: work.pubkey },
    accountArgs: ["--updates", work.releases] });
});
after(async () => {
  if (rig) await rig.stop();
  rmSync(work.dir, { recursive: true, force: true });
});

test("the mandatory update, maintenance, version button and section, then the restart into the new version", async () => {
  await signUp();
  await rig.restart();
  await rig.page.waitFor(shown("layout"), 30_000);
  // The account's book gets its recovery key at this first start; the hand-off is confirmed.
  await rig.page.waitFor(shown("handoff-dialog"), 30_000);
  await rig.page.click("[data-testid='handoff-saved']");
  await rig.page.click("[data-testid='handoff-done']");
  await rig.page.waitFor("return !document.querySelector(\"[data-testid='handoff-dialog']\")", 30_000);
  await rig.page.waitFor(shown("banner-maintenance-active"), 30_000);
  // Mandatory: downloaded and verified at once, then the banner offers the restart.
  await rig.page.waitFor(shown("mandatory-restart"), 60_000);
  assert.equal(await rig.page.exec("return document.querySelector(\"[data-testid='version-button']\").textContent"),
    "Restart to update");
  const banners = await rig.xshot("main", join(rig.dirs.shots, "update-banners.png"));
  assert.equal(banners.status, 0, banners.error);
  assert.equal(banners.flat, false);
  await rig.page.click("[data-testid='version-button']");
  await rig.page.waitFor(shown("updates-restart"));
  // The window paints the section a moment after the page has it.
  const before = readFileSync(join(rig.dirs.shots, "update-banners.png"));
  const sectionShot = join(rig.dirs.shots, "updates-section.png");
  await waitUntil("the section on the screen", async () => {
    const s = await rig.xshot("main", sectionShot);
    return s.status === 0 && !s.flat && !readFileSync(sectionShot).equals(before);
  });
  assert.deepEqual(await rig.page.exec("return window.__HALVANE_MISSING__ ?? []"), []);

  // The restart: the new version runs in place of the program, without arguments.
  rig.page.exec("document.querySelector(\"[data-testid='updates-restart']\").click(); return true;").catch(() => {});
  const ran = join(work.dir, "ran");
  await waitUntil("the new version to run", () => existsSync(ran), 30_000);
  assert.equal(readFileSync(ran, "utf8"), "ran 0\n");
  assert.equal(readlinkSync(join(work.root, "current")), "versions/1.0.60");
  assert.equal(await rig.programExited(), 0);
});
