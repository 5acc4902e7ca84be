// Keeps a transparent window's click region to what its page draws: the rectangles are measured
// and sent at most once per animation frame or 16 ms, whichever comes first, one call at a time,
// and not again while unchanged (unless forced). A failed call is retried on the next frame; the
// fourth failure in a row stops the reporter, and the window keeps its last region.
import { useEffect } from "react";
import { inShell, invoke, listen } from "./native.js";

const MAX_FAILURES = 4;

export const shapesWindows = (platform = globalThis.navigator?.platform ?? "") => /^Linux/.test(platform);

// measure() answers the rectangles [[x, y, w, h, radius], ...] in CSS pixels, or null for none.
export function createRegionReporter({ command, measure, onStop, w = globalThis.window }) {
  let last = null;
  let pending = null;
  let force = false;
  let busy = false;
  let again = false;
  let failures = 0;
  let stopped = false;

  const cancel = () => {
    if (!pending) return;
    w.cancelAnimationFrame(pending.frame);
    w.clearTimeout(pending.timer);
    pending = null;
  };

  async function send() {
    pending = null;
    if (stopped) return;
    if (busy) {
      again = true;
      return;
    }
    const rects = measure();
    const text = JSON.stringify(rects);
    if (!rects || (text === last && !force)) return;
    force = false;
    busy = true;
    try {
      await invoke(command, { rectangles: rects });
      last = text;
      failures = 0;
    } catch (error) {
      failures += 1;
      if (failures >= MAX_FAILURES) {
        stopped = true;
        onStop?.(error);
        return;
      }
      again = true;
      force = true;
    } finally {
      busy = false;
    }
    if (again) {
      again = false;
      schedule();
    }
  }

  function schedule(forced = false) {
    if (stopped) return;
    if (forced) force = true;
    if (pending) return;
    const fire = () => {
      cancel();
      send();
    };
    pending = { frame: w.requestAnimationFrame(fire), timer: w.setTimeout(fire, 16) };
  }

  return {
    schedule,
    stop() {
      stopped = true;
      cancel();
    },
    get stopped() {
      return stopped;
    },
  };
}

// The element's rectangle with its top-left corner radius, in the page's pixels.
export function elementRegion(el) {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const radius = parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0;
  return [[r.x, r.y, r.width, r.height, Math.min(radius, r.width / 2, r.height / 2)]];
}

// Keeps the window's click region to `measure()` while the page runs in the shell on a system
// that shapes windows: on size changes of `ref`'s element, changes of its style or class, the end
// of an animation or transition inside it, window resizes, and (forced) each time the shell shows
// the window. An animated transform (an entrance that scales up) changes the box without a resize
// or a mutation, and a region measured during it would clip the window to the smaller box.
export function useClickRegion(ref, { command, measure, onStop, subtree = false }, deps = []) {
  useEffect(() => {
    const el = ref.current;
    if (!el || !inShell() || !shapesWindows()) return undefined;
    const reporter = createRegionReporter({ command, measure, onStop });
    const sizes = new ResizeObserver(() => reporter.schedule());
    sizes.observe(el);
    const changes = new MutationObserver(() => reporter.schedule());
    changes.observe(el, subtree ? { subtree: true, attributes: true, childList: true }
      : { attributes: true, attributeFilter: ["style", "class"] });
    const onResize = () => reporter.schedule();
    window.addEventListener("resize", onResize);
    const motions = ["animationend", "animationcancel", "transitionend", "transitioncancel"];
    for (const type of motions) el.addEventListener(type, onResize);
    const stop = listen("control://visible", () => reporter.schedule(true));
    reporter.schedule(true);
    return () => {
      reporter.stop();
      sizes.disconnect();
      changes.disconnect();
      window.removeEventListener("resize", onResize);
      for (const type of motions) el.removeEventListener(type, onResize);
      stop();
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
}
