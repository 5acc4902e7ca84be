// The coordinator's rules: approvals leave the queue by id in arrival order, each session state
// leaves the tab's agent fields as the banner and badge read them, and the latest read of the
// computers is the catalog the agent side keeps.
import { describe, expect, it } from "vitest";
import { approvalsReducer, catalogPublisher, sessionFields } from "./coordinator.js";

describe("approvals", () => {
  it("queues in arrival order and drops the answered one only", () => {
    let q = [];
    for (const id of ["a", "b", "c"]) q = approvalsReducer(q, { type: "add", payload: { id, name: id } });
    q = approvalsReducer(q, { type: "add", payload: { name: "no id" } });
    expect(q.map((a) => a.id)).toEqual(["a", "b", "c"]);
    expect(approvalsReducer(q, { type: "answered", id: "b" }).map((a) => a.id)).toEqual(["a", "c"]);
  });
});

describe("session states", () => {
  const tab = { agentAction: "Typing" };
  it.each([
    [{ state: "active", agent: "codex", action: null }, { agent: "codex", agentPaused: null, agentAction: "Typing" }, null],
    [{ state: "active", agent: "codex", action: "Clicking" }, { agent: "codex", agentPaused: null, agentAction: "Clicking" }, null],
    [{ state: "paused", agent: "codex" }, { agent: "codex", agentPaused: "owner" }, null],
    [{ state: "paused_by_host", agent: "codex" }, { agent: "codex", agentPaused: "host" }, null],
    [{ state: "idle", agent: "codex" }, { agent: null, agentPaused: null, agentAction: null }, "idle"],
    [{ state: "stopped", agent: "codex" }, { agent: null, agentPaused: null, agentAction: null }, "stopped"],
    [{ state: "released", agent: "codex" }, { agent: null, agentPaused: null, agentAction: null }, null],
  ])("%j", (event, fields, notice) => {
    expect(sessionFields(event, tab)).toEqual({ fields, notice });
  });
});

describe("the catalog", () => {
  const office = { id: 7, name: "Office", os: "linux", address: "100000007", password: "pw" };
  // Two publications whose reads answer in the given order: the open book's list, then (after the
  // book closed) an empty one.
  it.each([
    ["in order", [0, 1], [[{ id: "7", name: "Office", os: "linux" }], []]],
    ["the later read first", [1, 0], [[]]],
  ])("%s", async (_, order, sent) => {
    const reads = [];
    const published = [];
    const publish = catalogPublisher(() => new Promise((resolve) => reads.push(resolve)),
      (list) => published.push(list));
    const done = [publish(), publish()];
    await Promise.resolve();
    await Promise.resolve();
    const answers = [[office], []];
    for (const i of order) {
      reads[i](answers[i]);
      await done[i];
    }
    expect(published).toEqual(sent);
  });
});
