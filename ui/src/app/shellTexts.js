// The texts of the application menu and the tray, in the active language.
export const MENU_KEYS = ["about", "settings", "services", "hide", "hideOthers", "showAll", "quit", "edit",
  "undo", "redo", "cut", "copy", "paste", "selectAll", "window", "minimize", "zoom", "close"];

export function shellTexts(t, title = t("app.name")) {
  return {
    title,
    open: t("tray.open", { name: title }),
    copy: t("tray.copyAddress"),
    quit: t("tray.quit"),
    menu: Object.fromEntries(MENU_KEYS.map((k) => [k, t(`menu.${k}`)])),
  };
}

// "123456789" -> "123 456 789"
export const groupDigits = (digits) => digits.replace(/\B(?=(\d{3})+$)/g, " ");
