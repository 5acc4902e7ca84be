// The injected page shim, run in a bare context with a stand-in message handler.
import { readFileSync } from "node:fs";
import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";

const source = readFileSync(new URL("./ipc-shim.js", import.meta.url), "utf8");

function load(reply) {
  const sent = [];
  const window = {
    webkit: {
      messageHandlers: {
        halvane: {
          postMessage(text) {
            sent.push(JSON.parse(text));
            return reply(JSON.parse(text));
          },
        },
      },
    },
  };
  runInNewContext(source, { window, console });
  return { ipc: window.__HALVANE_IPC__, sent, window };
}

const ok = (value) => Promise.resolve(JSON.stringify({ ok: true, value }));
const err = (error) => Promise.resolve(JSON.stringify({ ok: false, error }));

describe("invoke", () => {
  it("resolves with the value and rejects with the error text", async () => {
    const { ipc } = load(({ cmd, args }) => (cmd === "echo" ? ok(args) : err("network")));
    await expect(ipc.invoke("echo", { a: 1 })).resolves.toEqual({ a: 1 });
    await expect(ipc.invoke("other")).rejects.toBe("network");
  });

  it("rejects a reply the view lost instead of resolving undefined", async () => {
    const { ipc } = load(() => Promise.resolve(undefined));
    await expect(ipc.invoke("lost")).rejects.toBe("command lost was not answered");
  });

  it("sends channels as their ids and missing arguments as an empty object", async () => {
    const { ipc, sent } = load(() => ok(null));
    const ch = new ipc.Channel(() => {});
    await ipc.invoke("stream", { onProgress: ch, n: 2 });
    await ipc.invoke("bare");
    expect(sent[0]).toEqual({ cmd: "stream", args: { onProgress: { __channel__: ch.id }, n: 2 } });
    expect(sent[1]).toEqual({ cmd: "bare", args: {} });
  });

  it("rejects arguments that cannot be sent", async () => {
    const { ipc } = load(() => ok(null));
    const loop = {};
    loop.self = loop;
    await expect(ipc.invoke("x", loop)).rejects.toMatch(/circular/i);
    await expect(ipc.invoke(5)).rejects.toBe("invalid command name");
  });
});

describe("deliver", () => {
  it("hands events to their listeners until they unlisten", () => {
    const { ipc } = load(() => ok(null));
    const got = [];
    const stop = ipc.listen("engine-host", (e) => got.push(e.payload));
    ipc.listen("other", () => got.push("wrong"));
    ipc.deliver(JSON.stringify({ kind: "event", event: "engine-host", payload: 1 }));
    stop();
    ipc.deliver(JSON.stringify({ kind: "event", event: "engine-host", payload: 2 }));
    expect(got).toEqual([1]);
  });

  it("keeps a channel's order and closes it at the end mark", () => {
    const { ipc } = load(() => ok(null));
    const got = [];
    const ch = new ipc.Channel((m) => got.push(m));
    let ended = 0;
    ch.onend = () => ended++;
    for (let i = 0; i < 1000; i++)
      ipc.deliver(JSON.stringify({ kind: "channel", id: ch.id, message: i }));
    ipc.deliver(JSON.stringify({ kind: "channel", id: ch.id, end: true }));
    ipc.deliver(JSON.stringify({ kind: "channel", id: ch.id, message: "late" }));
    expect(got).toEqual([...Array(1000).keys()]);
    expect(ended).toBe(1);
    expect(ch.ended).toBe(true);
  });

  it("cannot be replaced by a page script", () => {
    const { ipc, window } = load(() => ok(null));
    expect(() => {
      window.__HALVANE_IPC__ = null;
    }).toThrow(TypeError);
    expect(window.__HALVANE_IPC__).toBe(ipc);
    expect(Object.isFrozen(ipc)).toBe(true);
  });
});
