// An agent's keys on the test desktop through a real session, where no window is ever reported in
// front and the host has no clipboard bridge: deleting chords held back, a paste that cannot land
// typed instead, and a wait on a screen that keeps moving. The cases run in order on one rig.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { run, start, waitUntil } from "../app/rig.mjs";
import { startAgentRig } from "./agent_rig.mjs";

let rig;
const started = []; // children this file started beside the rig, ended by pid

before(async () => {
  rig = await startAgentRig({ desktop: "testdesk", hosts: [{ key: "office", name: "Office", agents: true }] });
});
after(async () => {
  for (const c of started.reverse()) {
    c.kill();
    await c.exited;
  }
  await rig?.stop();
});

async function act(actions) {
  return rig.client.callTool({ name: "act", arguments: { session: rig.session, actions, screenshot: "never" } },
    undefined, { timeout: 60_000 });
}
const first = (r) => r.structuredContent.results[0];
// The keys the desktop got from line `from` on, by name.
const pressed = (from) => rig.desktop.child.out.split("\n").slice(from).filter((l) => l.startsWith("key-press "))
  .map((l) => l.split(" ")[1]);

test("deleting keys are held back unless allowed", async () => {
  const from = rig.desktop.mark();
  for (const text of ["shift+Delete", "Delete"]) {
    const r = await act([{ action: "key", text }]);
    assert.equal(first(r).code, "delete_blocked", JSON.stringify(r));
  }
  const allowed = await act([{ action: "key", text: "Delete", allow_delete: true }]);
  assert.equal(first(allowed).ok, true, JSON.stringify(allowed));
  await rig.desktop.line(/^key-press Delete /, { from });
  assert.deepEqual(pressed(from), ["Delete"]);
});

test("a paste the host's clipboard never takes is typed instead, the user's clipboard untouched", async () => {
  const env = rig.env;
  const owner = start("xclip", ["-quiet", "-selection", "clipboard", "-i"], { env });
  started.push(owner);
  owner.stdin.end("user secret");
  await waitUntil("the CLIPBOARD to hold the user's words", async () => (await run("xclip", ["-selection", "clipboard", "-o"], env)).stdout === "user secret");
  const from = rig.desktop.mark();
  const t0 = Date.now();
  const r = await act([{ action: "type", text: "agent", method: "paste" }]);
  const took = Date.now() - t0;
  assert.equal(first(r).ok, true, JSON.stringify(r));
  assert.equal(first(r).method, "unicode");
  assert.equal(first(r).note, "the text did not get into the remote clipboard: typed instead");
  assert.ok(took >= 3000, `answered after ${took} ms`);
  await rig.desktop.line(/^key-press t /, { from });
  assert.deepEqual(pressed(from), ["a", "g", "e", "n", "t"]);
  assert.equal((await run("xclip", ["-selection", "clipboard", "-o"], env)).stdout, "user secret");
});

test("wait_for on a moving screen: changed and still changing at its timeout", async () => {
  const t0 = Date.now();
  const r = await act([{ action: "wait_for", until: "settled", timeout_ms: 1000 }]);
  const took = Date.now() - t0;
  assert.equal(first(r).ok, true, JSON.stringify(r));
  assert.equal(first(r).changed, true, JSON.stringify(first(r)));
  assert.equal(first(r).still_changing, true, JSON.stringify(first(r)));
  assert.ok(took >= 1000 && took < 3000, `answered after ${took} ms`);
});
