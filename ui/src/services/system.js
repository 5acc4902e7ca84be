// The clipboard, the folder picker and system notifications.
import { inShell, invoke } from "../shell/native.js";

// Writes a text to the clipboard; true when it got there.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Without the async clipboard (no focus, an older engine), a selection copy still works.
  }
  try {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand("copy");
    area.remove();
    return ok;
  } catch {
    return false;
  }
}

// One folder chosen by the user, or null.
export async function pickFolder() {
  if (!inShell()) return null;
  const chosen = await invoke("plugin:dialog|open", { options: { directory: true, multiple: false } });
  return typeof chosen === "string" ? chosen : null;
}

// Posts a system notification, asking for permission on first use; true when it was posted.
export async function notify(title, body) {
  try {
    if (inShell()) {
      let granted = await invoke("plugin:notification|is_permission_granted");
      if (!granted) granted = (await invoke("plugin:notification|request_permission")) === "granted";
      if (!granted) return false;
      await invoke("plugin:notification|notify", body ? { title, body } : { title });
      return true;
    }
    if (typeof Notification === "undefined") return false;
    if (Notification.permission !== "granted" && (await Notification.requestPermission()) !== "granted") return false;
    new Notification(title, body ? { body } : undefined);
    return true;
  } catch {
    return false;
  }
}
