// The page against the binding tool with the account service's update routes, an install layout
// and the release signer's key: the maintenance banner and the notes come from the service, the
// provider checks, downloads and verifies a signed archive, and the page's restart puts it in
// place and runs it. It runs under tests/app_account/with_keyring.sh.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageSuite, startBindingTool } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const work = mkdtempSync(join(tmpdir(), "halvane-live-updates-"));
const releases = join(work, "releases");
const root = join(work, "root");
const ranMark = join(work, "ran");
let tool;

// A release of the marker program, signed as the release signer signs.
function release(version) {
  const tree = join(work, "tree", "bin");
  mkdirSync(tree, { recursive: true });
  writeFileSync(join(tree, "brellix-desktop"), `#!/bin/sh\necho "$@" > '${ranMark}'\n`);
  chmodSync(join(tree, "brellix-desktop"), 0o755);
  const dir = join(releases, "beta", version);
  mkdirSync(dir, { recursive: true });
  const archive = join(dir, "linux-x86_64.tar.gz");
  execFileSync("tar", ["-C", join(work, "tree"), "-czf", archive, "."]);
  execFileSync("minisign", ["-S", "-s", join(work, "k.sec"), "-m", archive,
    "-t", `timestamp:1\tfile:linux-x86_64.tar.gz\tversion:${version}`], { stdio: "ignore" });
}

before(async () => {
  execFileSync("minisign", ["-G", "-W", "-p", join(work, "k.pub"), "-s", join(work, "k.sec")], { stdio: "ignore" });
  mkdirSync(join(releases, "notes"), { recursive: true });
  mkdirSync(root);
  writeFileSync(join(releases, "status.json"), JSON.stringify({ maintenance: { state: "active",
    message: { ru: "Обновляем сервер", en: "Updating the server" } } }));
  writeFileSync(join(releases, "notes", "1.0.59.en.json"), JSON.stringify({ version: "1.0.59",
    items: [{ title: "Faster start", body: "The window opens sooner." }] }));
  release("1.0.60");
  tool = await startBindingTool({ signUp: true, bookKeySaved: true, accountArgs: ["--updates", releases], env: {
    ZENTRA_UPDATER_ROOT: root, ZENTRA_UPDATER_PUBKEY: readFileSync(join(work, "k.pub")).toString("base64") } });
});
after(async () => {
  await tool?.stop();
  rmSync(work, { recursive: true, force: true });
});

it("shows the service's maintenance and notes, and installs a signed update from its restart button", async () => {
  const { page } = await pages.open({ tool, languages: ["en-US"] });
  await page.getByTestId("layout").waitFor();
  await page.getByTestId("banner-maintenance-active").getByText("Updating the server").waitFor();
  // Automatic download is on by default: the offer is fetched and verified at once.
  await page.getByTestId("version-button").getByText("Restart to update").click();
  await page.getByTestId("updates-state").getByText("Version 1.0.60 is ready. Restart Halvane to install it.").waitFor();
  await page.getByTestId("whats-new").getByText("What’s new in version 1.0.59").click();
  await page.getByTestId("whats-new").getByText("Faster start").waitFor();
  assert.ok(tool.account.lines.some((l) => /^offer beta 1\.0\.59 install=[0-9a-f]{32} -> 1\.0\.60$/.test(l)),
    tool.account.lines.join("\n"));
  await page.getByTestId("updates-restart").click();
  // The new version runs in place of the tool, without arguments.
  // The mark is created before its line is written: wait for the line, not the file.
  const ran = () => (existsSync(ranMark) ? readFileSync(ranMark, "utf8") : "");
  for (let i = 0; i < 1500 && ran() === ""; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(ran(), "\n");
  assert.equal(readlinkSync(join(root, "current")), "versions/1.0.60");
});
