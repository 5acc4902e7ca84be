// The card menu's changes to the book: each shows at once and is undone on the page when the
// book refuses it; a refusal because the account changed reloads the list instead.
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { readRelay, writeRelay } from "../shell/storage.js";
import { toast } from "../services/toast.jsx";
import { copyText } from "../services/system.js";
import { ACCOUNT_CHANGED } from "../book/family.js";
import { groupDigits } from "./address.js";

export const UNDO_MS = 6000;

// lists: {setComputers(fn), load()}
export function useComputerActions({ setComputers, load, groups = [] }) {
  const adapters = useAdapters();
  const t = useT();
  const put = (c) => setComputers((l) => l.map((x) => (x.id === c.id ? c : x)));
  const undoOr = (undo) => (e) => (e === ACCOUNT_CHANGED ? load() : undo());

  async function move(c, groupId, { quiet = false } = {}) {
    const to = groupId ?? null;
    if ((c.group_id ?? null) === to) return;
    put({ ...c, group_id: to });
    try {
      await adapters.moveComputer(c.id, to);
    } catch (e) {
      undoOr(() => put(c))(e);
      return;
    }
    if (quiet) return;
    const name = groups.find((g) => g.id === to)?.name ?? t("menu.noGroup");
    toast({ title: t("toast.moved", { group: name }), duration: UNDO_MS,
      action: { label: t("common.undo"), onClick: () => move({ ...c, group_id: to }, c.group_id ?? null, { quiet: true }) } });
  }

  function favorite(c) {
    put({ ...c, favorite: !c.favorite });
    adapters.updateComputer(c.id, { favorite: !c.favorite }).catch(undoOr(() => put(c)));
  }

  async function remove(c) {
    let index = -1;
    setComputers((l) => {
      index = l.findIndex((x) => x.id === c.id);
      return l.filter((x) => x.id !== c.id);
    });
    const putBack = () => setComputers((l) => (l.some((x) => x.id === c.id) ? l
      : [...l.slice(0, Math.max(0, index)), c, ...l.slice(Math.max(0, index))]));
    let gone;
    try {
      gone = await adapters.deleteComputer(c.id);
    } catch (e) {
      undoOr(putBack)(e);
      return;
    }
    toast({ title: t("toast.deleted", { name: c.name ?? "" }), duration: UNDO_MS, action: { label: t("toast.restore"), onClick: () => {
      putBack();
      adapters.restoreComputer(gone).catch(undoOr(() => setComputers((l) => l.filter((x) => x.id !== c.id))));
    } } });
  }

  async function copy(address) {
    if (await copyText(address)) toast({ title: t("toast.copied", { address: groupDigits(address) }) });
  }

  const relayed = (c) => readRelay().includes(c.id);
  function toggleRelay(c) {
    const now = readRelay();
    writeRelay(now.includes(c.id) ? now.filter((id) => id !== c.id) : [...now, c.id]);
  }

  return { move, favorite, remove, copy, relayed, toggleRelay };
}
