// The Computers page's filters: which computers a set of filters keeps, and how many are active.
import { matchesSearch } from "./computersLogic.js";

export const NO_FILTERS = { query: "", online: false, unattended: false, groupId: null, tagId: null, os: [] };

// A group and its subgroups (one level of nesting).
export function groupFamily(groups, id) {
  const ids = new Set([id]);
  for (const g of groups ?? []) if (g.parent_id === id) ids.add(g.id);
  return ids;
}

function hasTag(c, tag) {
  if (!tag) return true;
  if (tag.kind === "smart-online") return c.presence !== undefined && c.presence !== null && c.presence !== "offline";
  if (tag.kind === "smart-unattended") return c.access === "unattended";
  return (c.tag_ids ?? []).includes(tag.id);
}

export function applyFilters(list, filters, { groups = [], tags = [] } = {}) {
  const f = { ...NO_FILTERS, ...filters };
  const family = f.groupId && f.groupId !== "none" ? groupFamily(groups, f.groupId) : null;
  const tag = f.tagId ? tags.find((x) => x.id === f.tagId) ?? { id: f.tagId } : null;
  return list.filter((c) => matchesSearch(c, f.query)
    && (!f.online || (c.presence != null && c.presence !== "offline"))
    && (!f.unattended || c.access === "unattended")
    && (f.groupId !== "none" || !c.group_id)
    && (!family || family.has(c.group_id))
    && hasTag(c, tag)
    && (!f.os.length || f.os.includes(c.os)));
}

// Each active filter (online, unattended, group, tag, a non-empty system list) adds one; search is
// not counted.
export const activeFilterCount = (f) =>
  [f.online, f.unattended, f.groupId != null, f.tagId != null, (f.os ?? []).length > 0].filter(Boolean).length;

// Resetting keeps the search text.
export const resetFilters = (f) => ({ ...NO_FILTERS, query: f.query });
