// The older interface to the native side, kept for the pages that use it: handlers get the whole
// event {event, payload}. New code uses native.js.
import { channel, invoke, listen as listenPayload } from "./native.js";

export { invoke };
export const listen = (event, handler) => listenPayload(event, (_, e) => handler(e));
export const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
export const emitTo = (target, event, payload) =>
  invoke("plugin:event|emit_to", { target, event, payload });
export const makeChannel = (onmessage) => channel(onmessage);
