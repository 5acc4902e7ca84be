// What the computers screens open over the page: a computer's details, the add/edit dialog and
// the palette, reachable from the cards, the page, the overview and the palette alike.
import { createStore } from "../services/store.js";

export const computersUi = createStore({ details: null, edit: null, palette: false });

export const openDetails = (id) => computersUi.set((s) => ({ ...s, details: id }));
export const closeDetails = () => computersUi.set((s) => ({ ...s, details: null }));
// computer: the one edited, or null to add one (into groupId).
export const openEdit = (computer = null, groupId = null) => computersUi.set((s) => ({ ...s, edit: { computer, groupId } }));
// Adding back a computer the book excluded, with what the this-computer card knows of it.
export const openRestore = (preset) => computersUi.set((s) => ({ ...s, edit: { computer: null, groupId: preset?.group_id ?? null, preset } }));
export const closeEdit = () => computersUi.set((s) => ({ ...s, edit: null }));
export const setPalette = (open) => computersUi.set((s) => ({ ...s, palette: open }));
