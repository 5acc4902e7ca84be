// What the computers screens open over the page: a computer's details, the add/edit dialog and
// the palette, reachable from the cards, the page, the overview and the palette alike.
import { createStore } from "../services/store.js";

export const computersUi = createStore({ details: null, edit: null, palette: false });

export const openDetails = (id) => computersUi.set((s) => ({ ...s, details: id }));
export const closeDetails = () => computersUi.set((s) => ({ ...s, details: null }));
// computer: the one edited, or null to add one (into groupId).
export const openEdit = (computer = null, groupId = null) => computersUi.set((s) => ({ ...s, edit: { computer, groupId } }));
export const closeEdit = () => computersUi.set((s) => ({ ...s, edit: null }));
export const setPalette = (open) => computersUi.set((s) => ({ ...s, palette: open }));
