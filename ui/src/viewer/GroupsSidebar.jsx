// The Computers page's group side bar with its new/edit and delete dialogs.
import { useEffect, useRef, useState } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { toast } from "../services/toast.jsx";
import { groupCount, gridMove, topLevel } from "./computersLayout.js";
import { GROUP_ICONS, ICONS_PER_ROW, glyphOf, validIcon } from "./GroupIcons.js";

function IconPicker({ value, onChange }) {
  const t = useT();
  const ref = useRef(null);
  return (
    <div ref={ref} role="radiogroup" aria-label={t("group.icon")} className="icon-picker" data-testid="icon-picker"
      style={{ display: "grid", gridTemplateColumns: `repeat(${ICONS_PER_ROW}, 32px)`, gap: 4 }}
      onKeyDown={(e) => {
        const next = gridMove(e.key, GROUP_ICONS.indexOf(value), GROUP_ICONS.length, ICONS_PER_ROW);
        if (next === null) return;
        e.preventDefault();
        onChange(GROUP_ICONS[next]);
        requestAnimationFrame(() => ref.current?.querySelector(`[data-icon="${GROUP_ICONS[next]}"]`)?.focus());
      }}>
      {GROUP_ICONS.map((icon) => (
        <button key={icon} type="button" role="radio" aria-checked={icon === value} aria-label={icon} data-icon={icon}
          tabIndex={icon === value ? 0 : -1} onClick={() => onChange(icon)}>{glyphOf(icon)}</button>
      ))}
    </div>
  );
}

// group: the one edited, or null for a new one.
export function GroupDialog({ open, group, onDismiss, onChanged }) {
  const t = useT();
  const adapters = useAdapters();
  const [name, setName] = useState("");
  const [icon, setIcon] = useState("folder");
  const [error, setError] = useState(null);
  useEffect(() => {
    if (!open) return;
    setName(group?.name ?? "");
    setIcon(validIcon(group?.icon));
    setError(null);
  }, [open, group]);
  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed) return setError(t("group.nameRequired"));
    try {
      if (group) {
        await adapters.updateGroup(group.id, { name: trimmed, icon });
        toast({ title: t("group.edit.saved") });
        onDismiss();
      } else {
        await adapters.createGroup({ name: trimmed, icon, parent_id: null });
        toast({ title: t("group.new.created") });
        setName("");
        setIcon("folder");
      }
      onChanged();
    } catch {
      setError(t("common.error"));
    }
    return undefined;
  };
  return (
    <Dialog open={open} title={t(group ? "group.menu.edit" : "nav.newGroup")} onDismiss={onDismiss} closeLabel={t("common.cancel")}
      testId="group-dialog" footer={<button type="button" data-testid="group-save" onClick={save}>{t("common.done")}</button>}>
      <div data-floating="">
        <IconPicker value={icon} onChange={setIcon} />
        <label>{t("group.new.label")}
          <input data-testid="group-name" value={name} autoFocus onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && save()} />
        </label>
        {error && <p role="alert" data-testid="group-error">{error}</p>}
      </div>
    </Dialog>
  );
}

function DeleteGroupDialog({ group, onDismiss, onChanged }) {
  const t = useT();
  const adapters = useAdapters();
  const confirm = async () => {
    try {
      await adapters.deleteGroup(group.id);
      toast({ title: t("group.deleted") });
    } catch {
      toast({ title: t("common.error") });
    }
    onDismiss();
    onChanged();
  };
  return (
    <Dialog open={Boolean(group)} title={t("group.delete.title", { name: group?.name ?? "" })} description={t("group.delete.body")}
      onDismiss={onDismiss} closeLabel={t("common.cancel")} testId="group-delete"
      footer={<button type="button" data-testid="group-delete-confirm" onClick={confirm}>{t("menu.delete")}</button>} />
  );
}

function GroupItem({ g, groups, computers, selected, onSelect, onEdit, onDelete, sub = false }) {
  const t = useT();
  const [menu, setMenu] = useState(false);
  const [open, setOpen] = useState(true);
  const subs = groups.filter((s) => s.parent_id === g.id);
  return (
    <li>
      <div className={`group-item${selected === g.id ? " selected" : ""}${sub ? " sub" : ""}`} data-testid="group-item" data-group-id={g.id}>
        {subs.length > 0 && <button type="button" aria-expanded={open} aria-label={g.name} onClick={() => setOpen(!open)}>{open ? "▾" : "▸"}</button>}
        <button type="button" className="group-select" aria-pressed={selected === g.id} onClick={() => onSelect(selected === g.id ? null : g.id)}>
          <span className={`group-icon${selected === g.id ? " filled" : ""}`} aria-hidden="true">{glyphOf(g.icon)}</span>
          {g.name} <span data-testid="group-count">{groupCount(computers, groups, g.id)}</span>
        </button>
        <button type="button" aria-label={t("group.menu", { name: g.name })} data-testid="group-menu" onClick={() => setMenu(!menu)}>⋯</button>
        {menu && (
          <ul role="menu" className="card-menu" data-floating="">
            <li role="none"><button type="button" role="menuitem" onClick={() => { setMenu(false); onEdit(g); }}>{t("group.menu.edit")}</button></li>
            <li role="none"><button type="button" role="menuitem" data-testid="group-menu-delete" onClick={() => { setMenu(false); onDelete(g); }}>{t("group.menu.delete")}</button></li>
          </ul>
        )}
      </div>
      {open && subs.length > 0 && (
        <ul>{subs.map((s) => <GroupItem key={s.id} g={s} groups={groups} computers={computers} selected={selected} onSelect={onSelect}
          onEdit={onEdit} onDelete={onDelete} sub />)}</ul>
      )}
    </li>
  );
}

export function GroupsSidebar({ groups, computers, selected, onSelect, onChanged }) {
  const t = useT();
  const [editing, setEditing] = useState(undefined); // undefined closed, null new, group edited
  const [deleting, setDeleting] = useState(null);
  return (
    <aside className="groups-sidebar" data-testid="groups-sidebar">
      <ul>
        {topLevel(groups).map((g) => (
          <GroupItem key={g.id} g={g} groups={groups} computers={computers} selected={selected} onSelect={onSelect}
            onEdit={setEditing} onDelete={setDeleting} />
        ))}
      </ul>
      <button type="button" data-testid="group-new" onClick={() => setEditing(null)}>{t("nav.newGroup")}</button>
      <GroupDialog open={editing !== undefined} group={editing ?? null} onDismiss={() => setEditing(undefined)} onChanged={onChanged} />
      <DeleteGroupDialog group={deleting} onDismiss={() => setDeleting(null)} onChanged={() => {
        if (selected === deleting?.id) onSelect(null);
        onChanged();
      }} />
    </aside>
  );
}
