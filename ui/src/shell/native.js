// The page's way to the native side: commands, events and progress channels. The page is inside
// the shell exactly when the shell's bridge is present; outside it commands fail and nothing is
// heard, and the screens run on their families' inert fallbacks.
const MISSING = "the native bridge is missing";
const bridge = () => globalThis.window?.__HALVANE_IPC__;

export const inShell = () => Boolean(bridge());

export const invoke = (cmd, args) => (bridge() ? bridge().invoke(cmd, args) : Promise.reject(MISSING));

// A progress channel to pass as a command argument; messages arrive in order, then the end mark.
export function channel(onmessage, onend) {
  if (!bridge()) throw new Error(MISSING);
  const ch = new (bridge().Channel)(onmessage);
  if (onend) ch.onend = onend;
  return ch;
}

// Listens to a native event; `fn` gets the payload. The stop function is there at once: stopping
// before the subscription is confirmed drops it as soon as it is.
export function listen(event, fn) {
  if (!bridge()) return () => {};
  let stopped = false;
  let unlisten = null;
  const subscribed = bridge().listen(event, (e) => {
    if (!stopped) fn(e.payload, e);
  });
  Promise.resolve(subscribed).then(
    (stop) => (stopped ? stop?.() : (unlisten = stop)),
    () => {},
  );
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
  };
}
