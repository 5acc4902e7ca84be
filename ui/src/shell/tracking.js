// Whether the user last used the keyboard or a pointer, so that focus rings show for keys only.
export function trackInputMode(doc = document) {
  const set = (mode) => {
    if (doc.documentElement.dataset.input !== mode) doc.documentElement.dataset.input = mode;
  };
  doc.addEventListener("keydown", (e) => {
    if (!e.metaKey && !e.ctrlKey && !e.altKey) set("keyboard");
  }, true);
  doc.addEventListener("pointerdown", () => set("pointer"), true);
  set("pointer");
}

export const suppressContextMenu = (doc = document) =>
  doc.addEventListener("contextmenu", (e) => e.preventDefault(), true);
