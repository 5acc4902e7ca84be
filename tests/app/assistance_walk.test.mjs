// One-time help in the real program, signed out: the sign-in screen's guest entry opens the help
// page with a nine-digit code and its expiry; a helper (halvane-binding in a keyring of its own,
// signed up) connects with that code, the request card shows over the help page and a held
// Accept lets the helper in, who gets a picture of the program's screen while the session pill
// shows; once the helper closes the view the page says the session is over. Each step's window
// is pictured at the X level.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startRig, start, waitUntil } from "./rig.mjs";

const withKeyring = fileURLToPath(new URL("../app_account/with_keyring.sh", import.meta.url));

let rig;
let helper;
before(async () => {
  rig = await startRig({ env: { LANGUAGE: "en" } });
});
after(async () => {
  if (helper) console.error(`helper's output:\n${helper.out}\n${helper.err}`);
  if (rig) console.error(`the program's log:\n${rig.programLog()}`);
  if (helper && helper.exitCode === null) {
    helper.kill();
    await helper.exited;
  }
  if (rig) await rig.stop();
});

const byId = (id) => `[data-testid="${id}"]`;
const has = (id) => rig.page.exec(`return !!document.querySelector('${byId(id)}');`);
const text = (id) => rig.page.exec(`return document.querySelector('${byId(id)}')?.textContent ?? null;`);

// `halvane-binding run` as the helper: commands by JSON line, their replies, events and progress.
function startHelper() {
  const tool = start("/bin/sh", [withKeyring, process.env.HALVANE_BINDING, "run", "--data", join(rig.dirs.root, "helper"),
    "--sign-up", rig.services.mail], { env: { ...process.env, BRELLIX_RV: rig.services.rv, BRELLIX_API_URL: rig.services.api } });
  let seq = 0;
  const lines = () => tool.out.split("\n").slice(0, -1).map((l) => {
    try { return JSON.parse(l); } catch { return null; }
  }).filter((j) => j && typeof j === "object");
  tool.send = (cmd, args = {}) => {
    seq += 1;
    tool.stdin.write(JSON.stringify({ cmd, args, seq, window: "main" }) + "\n");
    return seq;
  };
  tool.reply = (n, ms = 30_000) => waitUntil(() => `the helper's reply ${n}: ${tool.out}${tool.err}`,
    () => lines().find((j) => "reply" in j && j.seq === n), ms);
  tool.call = (cmd, args) => tool.reply(tool.send(cmd, args));
  tool.progress = (channel) => lines().filter((j) => j.channel === channel && j.message).map((j) => j.message);
  tool.event = (name, pred, ms = 30_000) => waitUntil(() => `the helper's event ${name}: ${tool.out}`,
    () => lines().find((j) => j.event === name && pred(j.payload ?? {})), ms);
  return tool;
}

// The X-level picture of window `label`, once it is not of one colour.
async function pictured(label, file) {
  let last = null;
  return waitUntil(() => `the ${label} window pictured not flat (${file}): ${JSON.stringify(last)}`, async () => {
    last = await rig.xshot(label, join(rig.dirs.shots, file), 0);
    return last.status === 0 && !last.flat ? last : null;
  }, 30_000);
}

test("the guest entry's code lets a helper in through the request card, and the page closes the code after the session", async () => {
  // The guest entry shows where the service offers remote help, as the local service does.
  await waitUntil("the guest entry", () => has("guest-entry"), 30_000);
  await rig.page.click(byId("guest-entry"));
  await waitUntil("the help page's code", () => has("help-code"), 30_000);
  const code = (await text("help-code")).replace(/\D/g, "");
  assert.match(code, /^0\d{8}$/);
  assert.match(await text("help-expires"), /^Valid for \S/);
  await pictured("main", "help-code.png");

  // The helper claims the code; the request card shows over the help page.
  helper = startHelper();
  const attemptId = "3f2504e0-4f89-41d3-9a0c-0305e82c3310";
  const connect = helper.send("engine_assistance_connect", { code, attemptId, onState: { __channel__: 1 } });
  await waitUntil("the help page naming the helper", () => has("help-helper"), 30_000);
  await waitUntil("the request card", () => has("request-card"), 30_000);
  assert.equal(await has("help-page"), true);
  const main = await pictured("main", "request-card.png");

  // A 2 s hold on Accept, as a person's: the card times the hold from when its page takes the
  // press, which a loaded machine can deliver late, so a hold just over the card's 1.2 s may fall short.
  const g = await rig.geometry(main.xid);
  const accept = await waitUntil("the Accept button", () => rig.onScreen("main", "accept", g));
  await rig.xdotool("mousemove", "--sync", String(accept.cx), String(accept.cy), "mousedown", "1",
    "sleep", "2", "mouseup", "1");
  const view = (await helper.reply(connect)).ok;
  assert.equal(typeof view, "string");
  await waitUntil(() => `the helper connected: ${helper.out}`, () => helper.progress(1).some((m) => m.state === "connected"), 60_000);
  await waitUntil("the help page's active state", async () => (await text("help-state")) === "Your helper is connected.", 30_000);
  // The main window steps aside for the session pill meanwhile.
  await pictured("pill", "pill.png");

  // The helper's picture is the program's screen.
  const picture = await waitUntil("the helper's first picture", async () => {
    const p = await helper.call("agent_capture", { id: view, max_side: 4096 });
    return p.ok && typeof p.ok === "object" ? p.ok : null;
  }, 30_000);
  assert.deepEqual([picture.pic_width, picture.pic_height], [1600, 1000]);

  // The helper leaves: the session ends, the code is closed.
  assert.ok("ok" in (await helper.call("engine_close", { id: view })));
  await waitUntil("the help page's closed code", async () =>
    (await rig.page.exec("return document.querySelector('[data-testid=\"help-card\"]')?.textContent ?? ''"))
      .includes("The session is over and the code is closed."), 30_000);
  assert.equal(await has("help-code"), false);
  await pictured("main", "help-closed.png");

  helper.stdin.end();
  assert.equal(await helper.exited, 0, helper.err);
});
