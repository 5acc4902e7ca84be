// The pages' interface to the native side: commands, events and progress channels, over the
// bridge the shell injects into every page (window.__HALVANE_IPC__).
const ipc = () => {
  const bridge = window.__HALVANE_IPC__;
  if (!bridge) throw new Error("the native bridge is missing");
  return bridge;
};

export const invoke = (cmd, args) => ipc().invoke(cmd, args);
export const listen = (event, handler) => ipc().listen(event, handler);
export const emit = (event, payload) => ipc().invoke("plugin:event|emit", { event, payload });
export const emitTo = (target, event, payload) =>
  ipc().invoke("plugin:event|emit_to", { target, event, payload });
export const makeChannel = (onmessage) => new (ipc().Channel)(onmessage);
