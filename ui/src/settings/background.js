// The background settings reach the native side only for a signed-in user: once when the
// account is first known, then on each change of close-to-tray or start at login.
const AUTOSTART_PLATFORMS = /^(Mac|Win|Linux)/;

export function createBackgroundSync(apply, platform = globalThis.navigator?.platform ?? "") {
  let signedIn = false;
  let values = null;
  let sent = null;
  const flush = () => {
    if (!signedIn || !values) return;
    if (sent && sent.autostart === values.autostart && sent.closeToTray === values.closeToTray) return;
    sent = { ...values };
    apply({ closeToTray: values.closeToTray,
      autostart: values.autostart && AUTOSTART_PLATFORMS.test(platform) });
  };
  return {
    setSignedIn(on) {
      signedIn = Boolean(on);
      if (!signedIn) sent = null;
      flush();
    },
    update(autostart, closeToTray) {
      values = { autostart, closeToTray };
      flush();
    },
  };
}
