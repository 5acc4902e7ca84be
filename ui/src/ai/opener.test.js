// Tabs opened for agents: one open per computer with its waiters, an open tab answered as it is,
// saved passwords tried once, and the tab id made up when the connection names none.
import { describe, expect, it } from "vitest";
import { createOpens } from "./opener.js";

const COMPUTERS = [{ id: "c1", name: "Main", address: "123456789", kind: "desktop", os: "linux", rtt_ms: 12 }];
const tick = () => new Promise((r) => setTimeout(r, 0));

function harness({ tabs = [], saved = null } = {}) {
  const answers = [];
  const tries = [];
  const opened = [];
  const told = [];
  const opens = createOpens({
    call: (cmd, args) => {
      if (cmd === "engine_connect") tries.push(args);
      return Promise.resolve(`v${tries.length}`);
    },
    channel: (fn) => ({ send: fn }),
    computers: async () => COMPUTERS,
    savedPassword: async () => saved,
    relayOf: () => false,
    sessions: { open: (rec, opts) => opened.push([rec, opts]), findByTarget: (t) => tabs.find((x) => x.computerId === t.computerId) ?? null },
    answer: (request, result) => answers.push([request, result]),
    connected: (tab) => told.push(tab),
  });
  return { opens, answers, tries, opened, told };
}

describe("agent opens", () => {
  it("gives a second request for a waiting computer 'waiting' at once and the same final outcome", async () => {
    const h = harness();
    await h.opens.handle({ request: 1, computer_id: "c1", agent: "codex" });
    expect(h.tries).toMatchObject([{ address: "123456789", computer: "c1", agent: "codex", password: null, relay: false }]);
    h.tries[0].onState.send({ state: "awaiting_host" });
    await h.opens.handle({ request: 2, computer_id: "c1", agent: "codex" });
    h.tries[0].onState.send({ state: "connected", path: "relay", detail: {} });
    await tick();
    expect(h.answers).toEqual([
      [1, { outcome: "waiting" }], [2, { outcome: "waiting" }],
      [1, { outcome: "session", session: "s-123456789-ai1", attached: false }],
      [2, { outcome: "session", session: "s-123456789-ai1", attached: false }],
    ]);
    expect(h.opened[0][0]).toMatchObject({ id: "s-123456789-ai1", agent: "codex", path: "relay", kind: "desktop", rttMs: 12 });
    expect(h.opened[0][1]).toEqual({ focus: false });
    expect(h.told).toEqual(["s-123456789-ai1"]);
  });

  it("answers an open tab as attached, and an unknown computer as not found", async () => {
    const h = harness({ tabs: [{ id: "v9", computerId: "c1" }] });
    h.opens.handle({ request: 3, computer_id: "c1", agent: "codex" });
    await h.opens.handle({ request: 4, computer_id: "nope", agent: "codex" });
    await tick();
    expect(h.answers).toEqual([[3, { outcome: "session", session: "v9", attached: true }],
      [4, { outcome: "failed", code: "not_found" }]]);
    expect(h.tries).toEqual([]);
    expect(h.told).toEqual([]);
  });

  it.each([
    [null, [{ state: "auth", detail: { auth: "required" } }], "auth_required", 1],
    ["pw", [{ state: "auth", detail: { auth: "required" } }, { state: "auth", detail: { auth: "required" } }], "auth_wrong", 2],
    ["pw", [{ state: "auth", detail: { auth: "wrong" } }], "auth_wrong", 1],
    [null, [{ state: "failed", detail: {} }], "offline", 1],
    [null, [{ state: "failed", detail: { reason: "busy" } }], "busy", 1],
  ])("saved %s, states %j: %s after %i tries", async (saved, states, code, count) => {
    const h = harness({ saved });
    await h.opens.handle({ request: 5, computer_id: "c1", agent: "codex" });
    for (const s of states) {
      h.tries.at(-1).onState.send(s);
      await tick();
    }
    expect(h.tries.length).toBe(count);
    if (count === 2) expect(h.tries[1].password).toBe("pw");
    expect(h.answers).toEqual([[5, { outcome: "failed", code }]]);
  });
});
