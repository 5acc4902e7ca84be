// Adding a computer to the book or editing one: address, name, group and note.
import { useLayoutEffect, useState } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { ACCOUNT_CHANGED } from "../book/family.js";
import { groupDigits, validAddress } from "./address.js";

export const NOTE_MAX = 500;
export const NAME_MAX = 100;

// computer: the one edited, or null to add one into groupId; preset: the fields of a computer
// added back after its deletion, with the host key that takes it off the excluded list.
export function ComputerDialog({ open, computer, groupId, groups, preset = null, onDismiss }) {
  const t = useT();
  const adapters = useAdapters();
  const [fields, setFields] = useState({ address: "", name: "", group: "", note: "" });
  const [error, setError] = useState(null);
  const [saving, setSaving] = useState(false);
  // Filled before the opened dialog is painted, so that it never shows the last dialog's text.
  useLayoutEffect(() => {
    if (!open) return;
    setFields(computer
      ? { address: groupDigits(computer.address ?? ""), name: computer.name ?? "", group: computer.group_id ?? "", note: computer.note ?? "" }
      : preset
        ? { address: groupDigits(preset.address ?? ""), name: preset.name ?? "", group: preset.group_id ?? "", note: preset.note ?? "" }
        : { address: "", name: "", group: groupId && groupId !== "none" ? groupId : "", note: "" });
    setError(null);
  }, [open, computer, groupId, preset]);
  const set = (k) => (e) => setFields({ ...fields, [k]: e.target.value });
  const save = async () => {
    const address = validAddress(fields.address);
    if (!address) return setError(t("connect.invalid"));
    const name = fields.name.trim().slice(0, NAME_MAX) || groupDigits(address);
    const group_id = fields.group || null;
    const note = fields.note.trim().slice(0, NOTE_MAX);
    setSaving(true);
    try {
      if (computer) {
        await adapters.updateComputer(computer.id, { address, name, note });
        if ((computer.group_id ?? null) !== group_id) await adapters.moveComputer(computer.id, group_id);
      } else await adapters.addComputer({ address, name, group_id, note, host_key: preset?.host_key ?? null });
      onDismiss();
    } catch (e) {
      setError(t(e === ACCOUNT_CHANGED ? "computer.accountChanged" : e === "unavailable" || e === "locked" ? "computer.bookUnavailable" : "common.error"));
    } finally {
      setSaving(false);
    }
    return undefined;
  };
  return (
    <Dialog open={open} title={t(computer ? "computer.edit" : "mine.add")} onDismiss={onDismiss} closeLabel={t("common.cancel")}
      testId="add-computer" footer={<button type="button" data-testid="add-computer-save" disabled={saving} onClick={save}>{t("common.save")}</button>}>
      <form data-floating="" className="computer-form" onSubmit={(e) => {
        e.preventDefault();
        save();
      }}>
        <label>{t("computer.address")}<input data-testid="add-address" inputMode="numeric" autoFocus value={fields.address}
          readOnly={Boolean(computer?.paired)} onChange={set("address")} /></label>
        <label>{t("computer.name")}<input data-testid="add-name" maxLength={NAME_MAX} value={fields.name} onChange={set("name")} /></label>
        <label>{t("computer.group")}
          <select data-testid="add-group" value={fields.group} onChange={set("group")}>
            <option value="">{t("menu.noGroup")}</option>
            {groups.map((g) => <option key={g.id} value={g.id}>{g.parent_id ? `\u2003${g.name}` : g.name}</option>)}
          </select>
        </label>
        <label>{t("computer.note")}<textarea data-testid="add-note" maxLength={NOTE_MAX} value={fields.note} onChange={set("note")} /></label>
        {error && <p role="alert" data-testid="add-error">{error}</p>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
