// The shell helpers the pages use; each swallows its own failures as noted.
import { invoke, listen } from "./native.js";

const LOG_LIMIT = 2000;

// One line into the engine log under the tag "web"; never throws.
export function log(text) {
  try {
    invoke("debug_log", { message: String(text).slice(0, LOG_LIMIT) }).catch(() => {});
  } catch {
    // the line is lost
  }
}

const warnOn = (promise, text) => promise.catch(() => console.warn(text));

export const applyBackground = ({ closeToTray, autostart }) =>
  warnOn(
    invoke("set_close_to_tray", { enabled: closeToTray })
      .then(() => invoke(autostart ? "plugin:autostart|enable" : "plugin:autostart|disable")),
    "Halvane: background settings were not applied");

export const setWindowTheme = (theme) =>
  warnOn(invoke("plugin:window|set_theme", { value: theme === "system" ? null : theme }),
    "Halvane: the window theme was not set");

export const bringToFront = () =>
  warnOn(
    invoke("plugin:window|show")
      .then(() => invoke("plugin:window|unminimize"))
      .then(() => invoke("plugin:window|set_focus")),
    "Halvane: could not bring the window to front");

export const sendShellTexts = (texts) =>
  warnOn(invoke("set_shell_texts", texts), "Halvane: the tray and window title were not updated");

export const onMenu = (name, fn) => listen(`menu://${name}`, fn);
export const onTray = (name, fn) => listen(`tray://${name}`, fn);
export const quit = () => invoke("quit_app");

export function setFullScreen(on, inside) {
  if (inside) return warnOn(invoke("plugin:window|set_fullscreen", { value: on }), "Halvane: full screen was not changed");
  const doc = globalThis.document;
  const change = on ? doc?.documentElement.requestFullscreen?.() : doc?.fullscreenElement && doc.exitFullscreen();
  return warnOn(Promise.resolve(change), "Halvane: full screen was not changed");
}

export const hidePill = (assistanceId) => invoke("hide_session_pill", { assistanceId }).catch(() => {});
export const onPillEnd = (fn) => listen("pill://end", fn);
