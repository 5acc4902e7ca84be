// The session pill: a 44-point dot that unfolds into a bar with the visitor, the elapsed time and
// End. Folded it can be dragged (in the pill window); it unfolds shortly after it appears, folds
// after a while, and stays open while the pointer rests on it.
import { useEffect, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { BrandIcon } from "../ai/BrandIcon.jsx";
import "./pill.css";
import { elapsed, mainLine, secondLine } from "./pillText.js";

export const UNFOLD_MS = 160;
export const FOLD_MS = 4500;
export const LEAVE_MS = 1600;
const DRAG_POINTS = 4;
const FOLD_ANIMATION_MS = 550;

const reducedMotion = () => globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

function Elapsed({ since }) {
  const [, tick] = useState(0);
  useEffect(() => {
    const id = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(id);
  }, []);
  return <span className="pill-time" data-testid="pill-time">{elapsed(since)}</span>;
}

function Icon({ agent, control }) {
  if (agent) {
    return (
      <span className="pill-icon pill-agent" aria-hidden="true" data-testid="pill-agent">
        <BrandIcon name={agent} />
      </span>
    );
  }
  return <span className="pill-icon" aria-hidden="true">{control ? "➤" : "👁"}</span>;
}

export function Pill({ name, device, since, control, connecting, agent, onEnd, beforeUnfold, afterFold, onDrag,
  framed = false }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [anchor, setAnchor] = useState("centre");
  const state = useRef({ inside: false, foldTimer: null, unfolding: false, press: null, dragged: false, open: false });
  const s = state.current;
  s.open = open;

  const clearFold = () => {
    clearTimeout(s.foldTimer);
    s.foldTimer = null;
  };
  const foldDecision = () => {
    if (!s.inside) setOpen(false);
  };
  const scheduleFold = (ms) => {
    clearFold();
    s.foldTimer = setTimeout(foldDecision, ms);
  };
  const unfold = async () => {
    clearFold();
    if (s.unfolding || s.open) return;
    s.unfolding = true;
    try {
      const side = (await beforeUnfold?.()) ?? "centre";
      setAnchor(side);
      setOpen(true);
    } finally {
      s.unfolding = false;
    }
  };

  useEffect(() => {
    // The first fold comes 4,500 ms after the pill appeared.
    const first = setTimeout(() => unfold().then(() => scheduleFold(FOLD_MS - UNFOLD_MS)), UNFOLD_MS);
    const onKey = (e) => {
      if (e.key === "Escape") {
        clearFold();
        setOpen(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(first);
      clearFold();
      window.removeEventListener("keydown", onKey);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // After a fold has run its course: the window narrows, then the anchor returns to the centre.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (open) {
      wasOpen.current = true;
      return undefined;
    }
    if (!wasOpen.current) return undefined;
    wasOpen.current = false;
    const done = setTimeout(async () => {
      await afterFold?.();
      if (!s.open) setAnchor("centre");
    }, reducedMotion() ? 0 : FOLD_ANIMATION_MS);
    return () => clearTimeout(done);
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  // A press begins at its mousedown, not its pointerdown: the window manager takes the pointer for
  // a drag, so the view never sees that press's release and reads the next press as a chord,
  // which has a mousedown but no pointerdown. Its moves are mouse events too: their whole-pixel
  // coordinates measured against a pointer event's fractional ones would make a 4-point move 4.5.
  const onMouseDown = (e) => {
    if (e.button !== 0) return;
    s.press = { x: e.clientX, y: e.clientY };
    s.dragged = false;
  };
  const onMouseMove = (e) => {
    if (!s.press || s.open || s.dragged || !onDrag || (e.buttons & 1) === 0) return;
    if (Math.hypot(e.clientX - s.press.x, e.clientY - s.press.y) > DRAG_POINTS) {
      s.dragged = true;
      onDrag();
    }
  };
  const onClick = () => {
    const wasDrag = s.dragged;
    s.press = null;
    s.dragged = false;
    if (wasDrag) return;
    if (s.open) {
      clearFold();
      setOpen(false);
    } else {
      unfold().then(() => scheduleFold(FOLD_MS));
    }
  };

  const line = mainLine(t, { name, connecting, agent, control });
  const below = secondLine(t, { name, device, agent });
  const pill = (
    <div className={`pill${open ? " pill-open" : ""}${reducedMotion() ? " pill-still" : ""}`} role="region"
      aria-label={t("session.region")} data-testid="pill" data-anchor={anchor}
      onPointerEnter={() => {
        s.inside = true;
        clearFold();
      }}
      onPointerLeave={() => {
        s.inside = false;
        if (s.open) scheduleFold(LEAVE_MS);
      }}>
      <button type="button" className="pill-dot" aria-label={line} aria-expanded={open} data-testid="pill-dot"
        onMouseDown={onMouseDown} onMouseMove={onMouseMove} onClick={onClick}>
        <Icon agent={agent} control={control} />
        {!open && control && <span className="pill-pulse" aria-hidden="true" />}
      </button>
      {open && (
        <div className={`pill-details pill-from-${anchor === "end" ? "right" : "left"}`} data-testid="pill-details">
          <div className="pill-lines">
            <span className="pill-main">{line}</span>
            {below && <span className="pill-second">{below}</span>}
          </div>
          <Elapsed since={since} />
          <button type="button" className="pill-end" data-testid="pill-end" onClick={onEnd}>
            {agent ? t("session.agent.stop") : t("session.end")}
          </button>
        </div>
      )}
    </div>
  );
  if (!framed) return pill;
  return <div className={`pill-frame pill-frame-${anchor}`} data-testid="pill-frame">{pill}</div>;
}
