// The page elements floating over the native picture, as holes for engine_overlays: every visible
// element marked floating (menus, notices, dialogs) and whether a dimming backdrop shows. Sent
// only when the set changes, and an empty set once no session is left.
export const FLOATING = "[data-floating], .toast, .dialog";
export const BACKDROP = ".dialog-backdrop";

export function collectOverlays(doc = document, dpr = globalThis.devicePixelRatio || 1) {
  const holes = [];
  for (const el of doc.querySelectorAll(FLOATING)) {
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden" || style.display === "none") continue;
    holes.push({ x: Math.round(r.left * dpr), y: Math.round(r.top * dpr), width: Math.round(r.width * dpr),
      height: Math.round(r.height * dpr), radius: Math.round((parseFloat(style.borderTopLeftRadius) || 0) * dpr) });
  }
  const dim = doc.querySelector(BACKDROP) !== null;
  return { holes, dim };
}

// Watches the page while `active()`; call(set) gets each change. Returns stop().
export function watchOverlays({ call, active, returnFocus, interval = 100 }) {
  let last = null;
  const check = () => {
    const on = active();
    const now = on ? { ...collectOverlays(), returnFocus: null } : { holes: [], dim: false, returnFocus: null };
    if (on && now.dim) now.returnFocus = returnFocus();
    const text = JSON.stringify(now);
    if (text === last) return;
    if (!on && last === null) return; // nothing sent yet, nothing to clear
    last = text;
    call("engine_overlays", now).catch(() => {});
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, attributes: true });
  const timer = setInterval(check, interval);
  window.addEventListener("resize", check);
  check();
  return () => {
    observer.disconnect();
    clearInterval(timer);
    window.removeEventListener("resize", check);
  };
}
