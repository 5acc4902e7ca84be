// The search-and-connect palette along the window's top edge (Ctrl+K).
import { useEffect, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { navigation } from "../services/settingsPage.jsx";
import { go } from "../account/routes.js";
import { AboutDialog } from "../app/AboutDialog.jsx";
import { useHostStatus } from "../engine/useHostStatus.js";
import { groupDigits, validAddress } from "./address.js";
import { busyForConnecting } from "./computersLogic.js";
import { paletteEntries, wrap } from "./paletteEntries.js";
import { openDetails, openEdit, setPalette } from "./computersUi.js";
import { useConnection } from "./ViewerProvider.jsx";

function goTo(id) {
  if (id === "home" || id === "computers") navigation.set((n) => ({ ...n, tab: id, page: null, anchor: null }));
  else go(id);
}

export function CommandPalette({ open, computers, actions }) {
  const t = useT();
  const conn = useConnection();
  const { resolvedTheme, set } = useSettings();
  const { status } = useHostStatus();
  const [text, setText] = useState("");
  const [at, setAt] = useState(0);
  const [about, setAbout] = useState(false);
  const input = useRef(null);
  const entries = paletteEntries(text, computers, t);
  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);
  useEffect(() => setAt(0), [text]);
  const close = () => {
    setText("");
    setAt(0);
    setPalette(false);
  };
  const run = (e, background) => {
    if (!e || e.type === "hint") return;
    close();
    if (e.type === "address") {
      const c = e.computer;
      if (c && busyForConnecting(c)) return openDetails(c.id);
      return conn.connect({ address: e.address, computerId: c?.id ?? null, name: c?.name ?? null },
        { mode: background ? "new-window" : "window", origin: "palette" });
    }
    if (e.type === "computer") {
      const c = e.computer;
      if (busyForConnecting(c)) return openDetails(c.id);
      return conn.connect({ address: c.address, computerId: c.id, name: c.name ?? null }, { mode: background ? "new-window" : "window", origin: "palette" });
    }
    if (e.type === "section") return goTo(e.id);
    if (e.id === "add") return openEdit(null);
    if (e.id === "theme") return set("theme", resolvedTheme === "dark" ? "light" : "dark");
    if (e.id === "about") return setAbout(true);
    const own = validAddress(status?.address ?? "");
    return own ? actions.copy(own) : undefined;
  };
  const label = (e) => {
    switch (e.type) {
      case "address": return t("palette.connectTo", { address: groupDigits(e.address) });
      case "hint": return t("palette.needDigits");
      case "computer": return `${e.computer.name ?? ""} · ${groupDigits(e.computer.address ?? "")}`;
      case "section": return t("palette.goTo", { section: t(e.label) });
      default: return t(e.label);
    }
  };
  return (
    <>
      {open && (
        <div className="palette-backdrop" data-floating="" onMouseDown={(e) => e.target === e.currentTarget && close()}>
          <div className="palette" role="dialog" aria-label={t("palette.title")} data-testid="palette">
            <input ref={input} data-testid="palette-input" value={text} role="combobox" aria-expanded="true" aria-controls="palette-list"
              aria-activedescendant={entries.length ? `palette-${at}` : undefined} placeholder={t("palette.title")}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                  e.preventDefault();
                  setAt((i) => wrap(i, e.key === "ArrowDown" ? 1 : -1, entries.length));
                } else if (e.key === "Enter") {
                  e.preventDefault();
                  run(entries[at], e.shiftKey);
                } else if (e.key === "Escape") {
                  e.preventDefault();
                  close();
                }
              }} />
            <ul id="palette-list" role="listbox" data-testid="palette-list">
              {entries.map((e, i) => (
                <li key={`${e.type}-${e.id ?? e.computer?.id ?? e.address ?? i}`} id={`palette-${i}`} role="option" aria-selected={i === at}
                  data-testid="palette-entry" data-type={e.type} onMouseEnter={() => setAt(i)} onClick={() => run(e, false)}>{label(e)}</li>
              ))}
            </ul>
            {!entries.length && <p data-testid="palette-empty">{t("palette.empty")}</p>}
            <footer>{t("palette.hint")}</footer>
          </div>
        </div>
      )}
      <AboutDialog open={about} onDismiss={() => setAbout(false)} />
    </>
  );
}
