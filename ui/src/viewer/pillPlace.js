// Where the full-screen pill sits, stored in "fullscreen-pill": x is its centre as a share of the
// window's width, y is pixels below the top; it always stays 8 px inside the window's edges.
export const PILL_KEY = "fullscreen-pill";
export const PILL_DEFAULT = { x: 0.5, y: 12 };
export const PILL_MARGIN = 8;
export const PILL_HEIGHT = 44;
export const PILL_OPEN_MS = 160;
export const PILL_CLOSE_MS = 4_500;
export const PILL_LEAVE_MS = 1_600;
export const DRAG_THRESHOLD = 4;

export const validPill = (v) =>
  v && typeof v === "object" && Number.isFinite(v.x) && Number.isFinite(v.y) && v.x >= 0 && v.x <= 1 && v.y >= 0;

const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));

// The pill's left and top in pixels for a stored place, a window of width x height and a pill of
// the given width.
export function pillPlace(stored, { width, height }, pillWidth) {
  const place = validPill(stored) ? stored : PILL_DEFAULT;
  return {
    left: Math.round(clamp(place.x * width - pillWidth / 2, PILL_MARGIN, width - pillWidth - PILL_MARGIN)),
    top: Math.round(clamp(place.y, PILL_MARGIN, height - PILL_HEIGHT - PILL_MARGIN)),
  };
}

// The place to keep after a drag that left the pill's top-left corner at left, top.
export function pillStored(left, top, size, pillWidth) {
  const raw = { x: size.width > 0 ? clamp((left + pillWidth / 2) / size.width, 0, 1) : 0.5, y: Math.max(0, top) };
  const at = pillPlace(raw, size, pillWidth);
  return { x: size.width > 0 ? Math.min(1, Math.max(0, (at.left + pillWidth / 2) / size.width)) : 0.5, y: at.top };
}
