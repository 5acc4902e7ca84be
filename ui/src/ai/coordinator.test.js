// The coordinator's rules: approvals leave the queue by id in arrival order, each session state
// leaves the tab's agent fields as the banner and badge read them, and the catalog the agent side
// keeps is the latest read of an open book's computers, nothing before the first read, and empty
// once the book closes.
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
  const home = { id: "h", name: "Home" };
  const listed = (...cs) => cs.map((c) => ({ id: String(c.id), name: c.name, os: c.os ?? "" }));

  // The book's changes one after another, each a list read from the open book or null for a
  // closed one (not read yet, locked, signed out), and the lists the agent side hears.
  it.each([
    ["nothing before the first read", [null, null], []],
    ["the list once read, and every change after", [null, [office], [office, home]],
      [listed(office), listed(office, home)]],
    ["an empty book is a list", [null, []], [[]]],
    ["a close after a read empties it, once", [[office], null, null], [listed(office), []]],
    ["the next account's book after a close", [[office], null, null, [home]], [listed(office), [], listed(home)]],
  ])("%s", async (_, changes, sent) => {
    let book = null;
    const published = [];
    const changed = catalogPublisher(() => book ?? [], (list) => published.push(list));
    for (const next of changes) {
      book = next;
      await changed(next !== null);
    }
    expect(published).toEqual(sent);
  });

  // Two reads of the open book answering in the given order: the list with Office, then the one
  // read after Office was deleted.
  it.each([
    ["in order", [0, 1], [listed(office), []]],
    ["the later read first", [1, 0], [[]]],
  ])("%s", async (_, order, sent) => {
    const reads = [];
    const published = [];
    const changed = catalogPublisher(() => new Promise((resolve) => reads.push(resolve)),
      (list) => published.push(list));
    const done = [changed(true), changed(true)];
    await Promise.resolve();
    await Promise.resolve();
    const answers = [[office], []];
    for (const i of order) {
      reads[i](answers[i]);
      await done[i];
    }
    expect(published).toEqual(sent);
  });

  it("does not send a read that a close overtook", async () => {
    let answer;
    const published = [];
    const changed = catalogPublisher(() => new Promise((resolve) => (answer = resolve)), (list) => published.push(list));
    const read = changed(true);
    await changed(false);
    answer([office]);
    await read;
    expect(published).toEqual([[]]);
  });
});
