// The session pill's and the request window's rows through `halvane-binding run`: real bodies over
// the tool's headless shell, each call made as the window that a command line names, with that
// window's permissions, and the pages' events printed for their own window.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { startBindingTool } from "../ui/binding_tool.mjs";
import { waitUntil } from "../app/rig.mjs";

const payload = JSON.stringify({ name: "Ann", device: "ann-pc", since: "2026-03-01T09:58:55Z", control: true });
let tool;
// A page of each window, keeping the events the tool delivers to it.
const pages = Object.fromEntries(["main", "pill", "incoming"].map((label) => [label, {
  label,
  events: [],
  emit(event, data) {
    this.events.push({ event, data });
    return Promise.resolve();
  },
}]));

before(async () => {
  tool = await startBindingTool({ signUp: false });
  for (const page of Object.values(pages)) tool.attach(page);
});
after(async () => {
  await tool?.stop();
});

// The call's answer as {ok} or {failed}.
const call = (label, cmd, args = {}) =>
  tool.call(pages[label], cmd, args).then((ok) => ({ ok }), (failed) => ({ failed }));

it("shows the pill, which then shapes and unfolds itself, and hides it again", async () => {
  assert.deepEqual(await call("pill", "pill_resize", { open: true }), { failed: "no pill window" },
    "no pill window yet");
  // The first show builds the window with the data as its page's global; a show while visible
  // sends the data alone.
  assert.deepEqual(await call("main", "show_session_pill", { payload }), { ok: null });
  await waitUntil("the pill shown", () => pages.pill.events.some((got) => got.event === "control://visible"));
  assert.deepEqual(await call("main", "show_session_pill", { payload }), { ok: null });
  await waitUntil("the pill's data", () => pages.pill.events.some((got) => got.event === "pill://data"));
  assert.deepEqual(pages.pill.events.find((e) => e.event === "pill://data").data, JSON.parse(payload));
  assert.ok(!pages.main.events.some((e) => e.event.startsWith("pill://") || e.event === "control://visible"),
    "the pill's events are the pill's own");

  const region = { rectangles: [[0, 0, 76, 76, 38]] };
  assert.deepEqual(await call("pill", "pill_input_region", region), { ok: null });
  assert.equal((await call("main", "pill_input_region", region)).failed, "only the pill may shape its input region");
  assert.equal((await call("pill", "pill_input_region", { rectangles: [[0, 0, -1, 4, 0]] })).failed,
    "invalid input region");
  const unfolded = await call("pill", "pill_resize", { open: true });
  assert.ok(unfolded.ok && typeof unfolded.ok === "object", JSON.stringify(unfolded));
  // The pill may call only its own commands.
  assert.ok((await call("pill", "engine_end_session")).failed);

  assert.deepEqual(await call("main", "hide_session_pill", {}), { ok: null });
});

it("gives the request window only its own commands", async () => {
  assert.deepEqual(await call("incoming", "incoming_window_ready"), { ok: null }, "nothing to show yet");
  assert.ok((await call("incoming", "engine_end_session")).failed, "a window fault never ends a session");
  assert.ok((await call("main", "incoming_window_ready")).failed);
  assert.equal((await call("incoming", "incoming_input_region", { rectangles: [[1, 2]] })).failed, "invalid input region");
});
