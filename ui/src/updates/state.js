// The page's one updater, its state for the screens, the running version, and whether the
// release notes open unfolded on the updates section.
import { useEffect, useState, useSyncExternalStore } from "react";
import { createStore } from "../services/store.js";
import { invoke } from "../shell/native.js";
import { createUpdater } from "./updater.js";

// The provider hands in the adapters and the mandatory notice once it is mounted.
const wiring = { adapters: null, onMandatory: () => {} };
const through = (name) => (...args) => wiring.adapters[name](...args);

export const updater = createUpdater({
  ops: { updaterCheck: through("updaterCheck"), updaterDownload: through("updaterDownload"),
    updaterInstall: through("updaterInstall") },
  onMandatory: (offer) => wiring.onMandatory(offer),
});

export const wireUpdater = (adapters, onMandatory) => Object.assign(wiring, { adapters, onMandatory });

export const useUpdateState = () => useSyncExternalStore(updater.state.subscribe, updater.state.get);

export const notesUnfolded = createStore(false);

let version = null;
export function useAppVersion() {
  const [value, setValue] = useState(null);
  useEffect(() => {
    let live = true;
    version ??= invoke("plugin:app|version").then((v) => (typeof v === "string" ? v : null), () => null);
    version.then((v) => live && setValue(v));
    return () => (live = false);
  }, []);
  return value;
}
