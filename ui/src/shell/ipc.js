// The pages' interface to the native side: commands, events and progress channels, over the
// bridge the shell injects into every page (window.__HALVANE_IPC__). Without it (a plain browser)
// commands fail and nothing is heard, but the page still renders.
const missing = "the native bridge is missing";
const ipc = () => window.__HALVANE_IPC__;

export const invoke = (cmd, args) => (ipc() ? ipc().invoke(cmd, args) : Promise.reject(missing));
export const listen = (event, handler) => (ipc() ? ipc().listen(event, handler) : () => {});
export const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
export const emitTo = (target, event, payload) =>
  invoke("plugin:event|emit_to", { target, event, payload });
export const makeChannel = (onmessage) => {
  if (!ipc()) throw new Error(missing);
  return new (ipc().Channel)(onmessage);
};
