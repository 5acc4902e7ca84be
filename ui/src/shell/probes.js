// Which command families the native side serves: each probe is asked once per page load, on
// first use; a failure counts as false. A family whose probe is false runs on its fallback.
import { inShell, invoke } from "./native.js";

export const PROBES = ["auth_config", "status_config", "updater_config", "engine_config"];
export const NATIVE_OS_REPOSITORY = "native-os-repository";
export const OS_MANAGED =
  "Updates are managed by the native OS repository; in-app updating is unavailable";

const answers = new Map();

export function probe(name) {
  if (!answers.has(name))
    answers.set(name, inShell() ? invoke(name).then((a) => a ?? false, () => false) : Promise.resolve(false));
  return answers.get(name);
}

// The engine's answer as {host, viewer, viewer_composition}; a boolean stands for both roles.
export async function engineFacts() {
  const a = await probe("engine_config");
  if (a && typeof a === "object")
    return { host: a.host === true, viewer: a.viewer === true, viewer_composition: a.viewer_composition ?? null };
  return { host: a === true, viewer: a === true, viewer_composition: null };
}

const served = (answer) => answer === true || (answer !== null && typeof answer === "object");

// A family's subscriptions ("onBookChanged" and the like) answer their stop function at once.
const isSubscription = (key) => /^on[A-Z]/.test(key);

// Each operation of the family asks the probe and calls the native or the fallback operation.
export function gate(probeName, native, fallback) {
  const pick = (answer, key) => (served(answer) ? native[key] ?? fallback[key] : fallback[key]);
  const out = {};
  for (const key of new Set([...Object.keys(fallback), ...Object.keys(native)])) {
    out[key] = isSubscription(key) ? gatedSubscription(key) : async (...args) => {
      const answer = await probe(probeName);
      if (answer === NATIVE_OS_REPOSITORY) throw OS_MANAGED;
      const op = pick(answer, key);
      if (!op) throw "unavailable";
      return op(...args);
    };
  }
  return out;

  // Subscribes once the probe has answered; a stop before that means it never subscribes.
  function gatedSubscription(key) {
    return (...args) => {
      let stopped = false;
      let stop = null;
      probe(probeName).then((answer) => {
        if (stopped || answer === NATIVE_OS_REPOSITORY) return;
        const s = pick(answer, key)?.(...args);
        if (typeof s === "function") stop = s;
      }, () => {});
      return () => {
        if (stopped) return;
        stopped = true;
        stop?.();
      };
    };
  }
}

// A fallback operation for an engine call with no native side.
export const unavailable = () => Promise.reject("unavailable");

// The families in the order they wrap each other, innermost first; the agent family is ungated.
export const FAMILY_ORDER = ["auth", "book", "updates", "status", "lists", "engine", "agent"];

// families: {name: {probe?, native, fallback}}; outside the shell only fallbacks answer.
export function buildAdapters(families, shell = inShell()) {
  let adapters = {};
  for (const name of FAMILY_ORDER) {
    const f = families[name];
    if (!f) continue;
    const layer = !shell ? f.fallback : f.probe ? gate(f.probe, f.native, f.fallback) : f.native;
    adapters = { ...adapters, ...layer };
  }
  return adapters;
}

export const SCENARIOS = ["live", "normal", "empty", "loading", "offline", "error", "logged-out",
  "locked", "many", "incoming", "hosting"];

export function scenario(search = globalThis.location?.search ?? "", shell = inShell()) {
  const asked = new URLSearchParams(search).get("scenario");
  return SCENARIOS.includes(asked) ? asked : shell ? "live" : "normal";
}

// Tests only: forget the answers of this page load.
export const resetProbes = () => answers.clear();
