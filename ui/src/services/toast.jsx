// Short notices at the corner of the window: toast({title, description?, note?, action?, duration?,
// progress?, name?}); the note is a last line of its own (who is behind a transfer). A duration of null keeps the notice until it is dismissed; updateToast
// changes a shown notice in place (a transfer's progress) and answers whether it was still shown.
import { useEffect, useSyncExternalStore } from "react";
import { createStore } from "./store.js";
import { useT } from "../i18n/I18nProvider.jsx";

const toasts = createStore([]);
let nextId = 1;
const SHOWN_MS = 5000;

export function toast({ title, description, note = null, action, duration = SHOWN_MS, progress = null, name = null }) {
  const id = nextId++;
  toasts.set((list) => [...list, { id, title, description, note, action, duration, progress, name }]);
  return id;
}

export function updateToast(id, fields) {
  let found = false;
  toasts.set((list) => list.map((t) => (t.id === id ? ((found = true), { ...t, ...fields }) : t)));
  return found;
}

export const dismissToast = (id) => toasts.set((list) => list.filter((t) => t.id !== id));

function Toast({ item }) {
  const t = useT();
  useEffect(() => {
    if (item.duration === null) return undefined;
    const timer = setTimeout(() => dismissToast(item.id), item.duration);
    return () => clearTimeout(timer);
  }, [item.id, item.duration]);
  return (
    <div className="toast" role="status" data-testid="toast" data-notice={item.name ?? undefined}>
      <div className="toast-title">{item.title}</div>
      {item.description && <div className="toast-description">{item.description}</div>}
      {item.note && <div className="toast-note" data-testid="toast-note">{item.note}</div>}
      {item.progress !== null && <progress max={1} value={item.progress >= 0 ? item.progress : undefined} />}
      {item.action && (
        <button type="button" onClick={() => { item.action.onClick?.(); dismissToast(item.id); }}>
          {item.action.label}
        </button>
      )}
      <button type="button" className="toast-close" aria-label={t("common.close")}
        onClick={() => dismissToast(item.id)}>×</button>
    </div>
  );
}

export function Toaster() {
  const list = useSyncExternalStore(toasts.subscribe, toasts.get);
  return (
    <div className="toaster" aria-live="polite">
      {list.map((item) => <Toast key={item.id} item={item} />)}
    </div>
  );
}
