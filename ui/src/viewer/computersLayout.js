// Board columns, sidebar counts and the keyboard moves of the grids and the list.
export const BOARD_PAGE = 24;
export const TILES_PAGE = 60;

export const topLevel = (groups) => (groups ?? []).filter((g) => !g.parent_id || !groups.some((p) => p.id === g.parent_id));

// The top-level group a computer's group belongs to, or null.
export function topGroupOf(groups, groupId) {
  const g = (groups ?? []).find((x) => x.id === groupId);
  if (!g) return null;
  const parent = g.parent_id ? groups.find((x) => x.id === g.parent_id) : null;
  return parent ? parent.id : g.id;
}

// A column for each top-level group in order, then the no-group column.
export function boardColumns(list, groups) {
  const columns = topLevel(groups).map((g) => ({ id: g.id, group: g, items: [] }));
  const none = { id: null, group: null, items: [] };
  const byId = new Map(columns.map((c) => [c.id, c]));
  for (const c of list) (byId.get(topGroupOf(groups, c.group_id)) ?? none).items.push(c);
  return [...columns, none];
}

// Computers in a group and its subgroups.
export function groupCount(list, groups, id) {
  const ids = new Set([id, ...(groups ?? []).filter((g) => g.parent_id === id).map((g) => g.id)]);
  return list.filter((c) => ids.has(c.group_id)).length;
}

// The neighbouring column's group for Alt+Left/Right; undefined at the edges.
export function neighbourColumn(columns, groupId, groups, step) {
  const at = columns.findIndex((col) => col.id === (topGroupOf(groups, groupId) ?? null));
  const next = columns[at + step];
  return next ? next.id : undefined;
}

// Grid keys: Left/Right step one, Up/Down step a row (stepping down off the last full row lands on
// the last item), Home/End to the ends. Answers the new index or null when the key is not a move.
export function gridMove(key, index, count, columns) {
  const cols = Math.max(1, columns);
  const last = count - 1;
  if (count <= 0) return null;
  switch (key) {
    case "ArrowLeft": return Math.max(0, index - 1);
    case "ArrowRight": return Math.min(last, index + 1);
    case "ArrowUp": return index - cols >= 0 ? index - cols : index;
    case "ArrowDown": return index + cols <= last ? index + cols : Math.floor(index / cols) < Math.floor(last / cols) ? last : index;
    case "Home": return 0;
    case "End": return last;
    default: return null;
  }
}

// The column count that fits the container, each column taking a cell width plus a gap.
export const columnsFor = (width, cell, gap) => Math.max(1, Math.floor((width + gap) / (cell + gap)));

// List keys: Up/Down by one, Home/End, Page Up/Down by the visible rows less one.
export function listMove(key, index, count, visible) {
  if (count <= 0) return null;
  const page = Math.max(1, visible - 1);
  const clamp = (i) => Math.min(count - 1, Math.max(0, i));
  switch (key) {
    case "ArrowUp": return clamp(index - 1);
    case "ArrowDown": return clamp(index + 1);
    case "Home": return 0;
    case "End": return count - 1;
    case "PageUp": return clamp(index - page);
    case "PageDown": return clamp(index + page);
    default: return null;
  }
}

// The menu key or Shift+F10.
export const opensMenu = (e) => e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey);
