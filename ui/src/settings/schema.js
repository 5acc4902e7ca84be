// The UI's settings: storage key, default and check, and the five shared through the address book.
const oneOf = (...values) => (v) => values.includes(v);
const bool = (v) => typeof v === "boolean";

export const SETTINGS = {
  locale: { default: "system", check: oneOf("system", "ru", "en", "zh") },
  theme: { default: "system", check: oneOf("system", "light", "dark") },
  animation: { default: "auto", check: oneOf("auto", "high", "economy") },
  "sidebar-collapsed": { default: false, check: bool },
  "checklist-hidden": { default: false, check: bool },
  "show-current-computer": { default: true, check: bool },
  "computers-view": { default: "board", check: oneOf("board", "list", "tiles") },
  "auto-update": { default: true, check: bool },
  "update-channel": { default: "beta", check: oneOf("beta", "stable") },
  autostart: { default: true, check: bool },
  "close-to-tray": { default: true, check: bool },
  "game-mouse": { default: true, check: bool },
  "scroll-speed": { default: "1", check: oneOf("0.5", "1", "2", "3") },
  smoothing: { default: "1", check: oneOf("0", "1", "2") },
};

// Local key -> name in the address book's shared settings.
export const SHARED = {
  locale: "locale",
  theme: "theme",
  smoothing: "smoothing",
  "scroll-speed": "scrollSpeed",
  "game-mouse": "gameMouse",
};

export const valid = (key, value) => Boolean(SETTINGS[key]?.check(value));

export function readAll(read) {
  const out = {};
  for (const [key, { default: fallback, check }] of Object.entries(SETTINGS))
    out[key] = read(key, fallback, check);
  return out;
}

// "system" follows the system's preference; the others are taken as they are.
export const resolveTheme = (theme, systemDark) =>
  theme === "system" ? (systemDark ? "dark" : "light") : theme;
