// The Computers page's filters and sort menus.
import { useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { activeFilterCount, resetFilters } from "./computerFilters.js";

const SYSTEMS = [["windows", "Windows"], ["macos", "macOS"], ["linux", "Linux"]];
export const SORTS = ["recent", "status", "name", "quality"];

export function FiltersMenu({ filters, setFilters, groups, tags }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const count = activeFilterCount(filters);
  const set = (patch) => setFilters({ ...filters, ...patch });
  return (
    <div className="computers-filters">
      <button type="button" data-testid="filter-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {count ? t("filter.buttonCount", { count }) : t("filter.button")}
      </button>
      {open && (
        <div className="filters-panel" data-floating="" data-testid="filters-panel">
          <label><input type="checkbox" data-testid="filter-online" checked={filters.online} onChange={(e) => set({ online: e.target.checked })} />{t("filter.online")}</label>
          <label><input type="checkbox" data-testid="filter-unattended" checked={filters.unattended} onChange={(e) => set({ unattended: e.target.checked })} />{t("filter.unattended")}</label>
          <label>{t("filter.group")}
            <select data-testid="filter-group" value={filters.groupId ?? ""} onChange={(e) => set({ groupId: e.target.value || null })}>
              <option value="">—</option>
              <option value="none">{t("menu.noGroup")}</option>
              {groups.map((g) => <option key={g.id} value={g.id}>{g.parent_id ? `  ${g.name}` : g.name}</option>)}
            </select>
          </label>
          <label>{t("filter.tag")}
            <select data-testid="filter-tag" value={filters.tagId ?? ""} onChange={(e) => set({ tagId: e.target.value || null })}>
              <option value="">—</option>
              {tags.map((g) => <option key={g.id} value={g.id}>{g.name}</option>)}
            </select>
          </label>
          <fieldset><legend>{t("filter.os")}</legend>
            {SYSTEMS.map(([id, label]) => (
              <label key={id}><input type="checkbox" checked={filters.os.includes(id)}
                onChange={(e) => set({ os: e.target.checked ? [...filters.os, id] : filters.os.filter((x) => x !== id) })} />{label}</label>
            ))}
          </fieldset>
          <button type="button" data-testid="filter-reset" onClick={() => setFilters(resetFilters(filters))}>{t("filter.reset")}</button>
        </div>
      )}
    </div>
  );
}

export function SortMenu({ sort, setSort }) {
  const t = useT();
  return (
    <label className="computers-sort">{t("sort.button")}
      <select data-testid="sort" value={sort} onChange={(e) => setSort(e.target.value)}>
        {SORTS.map((s) => <option key={s} value={s}>{t(`sort.${s}`)}</option>)}
      </select>
    </label>
  );
}
