// Injected at document start into every page by the desktop shell: the page's end of the bridge
// (commands with replies, events, progress channels). Page scripts reach it as
// window.__HALVANE_IPC__; the native side calls its deliver() with JSON text.
(function (window) {
  "use strict";
  if (window.__HALVANE_IPC__) return;
  const handler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvane;
  // Taken now, before any page script could replace it.
  const post = handler ? handler.postMessage.bind(handler) : null;
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;
  let nextListener = 1;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || null;
      this.onend = null;
      this.ended = false;
      channels.set(this.id, this);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string") return Promise.reject("invalid command name");
    if (!post) return Promise.reject("the native bridge is missing");
    let text;
    try {
      text = JSON.stringify({ cmd, args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return Promise.resolve(post(text)).then((reply) => {
      // A reply the view lost arrives as undefined: it must not read as success.
      if (typeof reply !== "string") throw `command ${cmd} was not answered`;
      const r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  function listen(event, handler) {
    const id = nextListener++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    return () => set.delete(id);
  }

  function deliver(text) {
    const m = JSON.parse(text);
    if (m.kind === "event") {
      const set = listeners.get(m.event);
      if (!set) return;
      for (const h of [...set.values()]) {
        try {
          h({ event: m.event, payload: m.payload });
        } catch (e) {
          console.error(e);
        }
      }
    } else if (m.kind === "channel") {
      const c = channels.get(m.id);
      if (!c) return;
      if (m.end) {
        channels.delete(m.id);
        c.ended = true;
        if (c.onend) c.onend();
      } else if (c.onmessage) {
        c.onmessage(m.message);
      }
    }
  }

  Object.defineProperty(window, "__HALVANE_IPC__", {
    value: Object.freeze({ invoke, listen, Channel, deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})(window);
