// Full-screen mode: the window fills the screen and the toolbar becomes a floating pill with the
// quality dot. It opens shortly after it appears, folds after a while or soon after the pointer
// leaves, toggles on a click, and can be dragged to a place it keeps.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { createStore } from "../services/store.js";
import { useT } from "../i18n/I18nProvider.jsx";
import { inShell, invoke } from "../shell/native.js";
import { setFullScreen } from "../shell/helpers.js";
import { read, write } from "../shell/storage.js";
import { groupDigits } from "./address.js";
import { qualityOf } from "./sessionLogic.js";
import { useSessions } from "./ViewerProvider.jsx";
import { DRAG_THRESHOLD, PILL_CLOSE_MS, PILL_KEY, PILL_LEAVE_MS, PILL_OPEN_MS, pillPlace, pillStored, validPill } from "./pillPlace.js";

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });
// Whether the window has said it is full screen since the mode began.
const windowFull = createStore(false);

// Keeps the window's full-screen state matching the sessions' mode, and ends the mode when the
// window leaves full screen by other means (the window manager, Escape).
export function FullScreenController() {
  const s = useSessions();
  const on = s.immersive;
  const entered = useRef(false);
  // The sessions' object changes with every statistic; the window is told only when the mode does.
  const setImmersive = useRef(s.setImmersive);
  setImmersive.current = s.setImmersive;
  useEffect(() => {
    if (!on && !entered.current) return undefined;
    entered.current = on;
    setFullScreen(on, inShell());
    if (!on) return undefined;
    const leave = () => setImmersive.current(false);
    const onKey = (e) => {
      if (e.key === "Escape") leave();
    };
    // A resize may be the window leaving full screen: a plain "no" after the window was once seen
    // full screen ends the mode. The window's state may change after the page's resize, so it is
    // also asked twice a second.
    windowFull.set(false);
    const onResize = () => {
      const answer = inShell() ? invoke("plugin:window|is_fullscreen") : Promise.resolve(!!document.fullscreenElement);
      answer.then((v) => {
        if (v === true) windowFull.set(true);
        else if (v === false && windowFull.get()) leave();
      }, () => {});
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", onResize);
    const timer = setInterval(onResize, 500);
    return () => {
      clearInterval(timer);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", onResize);
    };
  }, [on]);
  return null;
}

export function FullScreenPill({ x }) {
  const t = useT();
  const s = useSessions();
  const el = useRef(null);
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState(() => read(PILL_KEY, null, validPill));
  const [pos, setPos] = useState(null);
  const drag = useRef(null);
  const timer = useRef(null);
  const later = (fn, ms) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(fn, ms);
  };

  useEffect(() => {
    later(() => {
      setOpen(true);
      later(() => setOpen(false), PILL_CLOSE_MS);
    }, PILL_OPEN_MS);
    return () => clearTimeout(timer.current);
  }, []);

  useEffect(() => {
    const layout = () => {
      const width = el.current?.offsetWidth ?? 0;
      setPos(pillPlace(place, windowSize(), width));
    };
    layout();
    const ro = new ResizeObserver(layout);
    if (el.current) ro.observe(el.current);
    window.addEventListener("resize", layout);
    return () => {
      ro.disconnect();
      window.removeEventListener("resize", layout);
    };
  }, [place, open]);

  const toggle = () => {
    setOpen((v) => {
      if (!v) later(() => setOpen(false), PILL_CLOSE_MS);
      else clearTimeout(timer.current);
      return !v;
    });
  };
  const onPointerDown = (e) => {
    if (e.button !== 0 || e.target.closest("button:not(.pill-handle)")) return;
    drag.current = { x: e.clientX, y: e.clientY, left: pos?.left ?? 0, top: pos?.top ?? 0, moved: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
    d.moved = true;
    const width = el.current?.offsetWidth ?? 0;
    const stored = pillStored(d.left + dx, d.top + dy, windowSize(), width);
    setPos(pillPlace(stored, windowSize(), width));
    d.stored = stored;
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.moved && d.stored) {
      write(PILL_KEY, d.stored);
      setPlace(d.stored);
    } else toggle();
  };

  const full = useSyncExternalStore(windowFull.subscribe, windowFull.get);
  const q = qualityOf(x.rttMs);
  const name = x.target?.name || groupDigits(x.target?.address ?? "");
  return (
    <div ref={el} className={`fullscreen-pill${open ? " open" : ""}`} data-testid="fullscreen-pill" data-floating=""
      data-open={open ? "true" : "false"} data-window-full={full ? "true" : "false"} role="toolbar" aria-label={t("viewer.toolbar")}
      style={pos ? { left: pos.left, top: pos.top } : { visibility: "hidden" }}
      onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp}
      onPointerEnter={() => open && clearTimeout(timer.current)}
      onPointerLeave={() => open && later(() => setOpen(false), PILL_LEAVE_MS)}>
      <span className={`fullscreen-pill-dot quality-${q}`} data-testid="fullscreen-pill-quality" data-quality={q}
        aria-label={q === "unknown" ? t("viewer.quality.unknown") : t(`viewer.quality.${q}`, { ms: x.rttMs })} />
      {open && (
        <>
          <span className="fullscreen-pill-name">{name}</span>
          {typeof x.rttMs === "number" && <span className="fullscreen-pill-rtt">{t("unit.ms", { value: x.rttMs })}</span>}
          <button type="button" data-testid="fullscreen-exit" onClick={() => s.setImmersive(false)}>{t("viewer.fullscreen.exit")}</button>
          <button type="button" data-testid="fullscreen-end" onClick={() => s.close(x.id)}>{t("viewer.end")}</button>
        </>
      )}
    </div>
  );
}
