// The page's one `auth` adapter: the command side when the application has an account service
// (`auth_config` asked once, before the first call), else the inert back-end.
import { invoke } from "../shell/native.js";
import { probe } from "../shell/probes.js";
import { current } from "../i18n/i18n.js";
import { createAuth, createInertAuth } from "./adapter.js";

// Each operation, nested ones included, asks the probe first and then calls the chosen side.
export function gateAuth(real, inert, configured) {
  const wrap = (a, b) => Object.fromEntries(Object.keys(b).map((key) => [key,
    typeof b[key] === "function"
      ? async (...args) => ((await configured()) ? a : b)[key](...args)
      : wrap(a[key], b[key])]));
  return wrap(real, inert);
}

let adapter = null;
export function auth() {
  if (!adapter) {
    const real = createAuth((cmd, args) => invoke(cmd, args), { lang: () => current().lang });
    adapter = gateAuth(real, createInertAuth(), async () => (await probe("auth_config")) === true);
  }
  return adapter;
}

// `api.me`, the page's account read.
export const api = { me: () => auth().me() };
