// The home page's connect box: regrouping while typing, suggestions, pastes of addresses and help
// codes, and the steps display in its place while an attempt is shown.
import { useEffect, useRef, useState } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { fromPaste, groupDigits, helpCode, helpLink, regroup, validAddress, digitsOf } from "./address.js";
import { useConnection } from "./ViewerProvider.jsx";
import { StepsDisplay } from "./StepsDisplay.jsx";
import { onLocalHistory, recentSessions } from "./history.js";

const MAX_SUGGESTIONS = 6;
const MAX_RECENT = 5;

const lower = (s) => String(s ?? "").toLocaleLowerCase();

function suggestionsFor(text, computers, recents) {
  if (!text.trim()) {
    return [...recents].sort((a, b) => String(b.at).localeCompare(String(a.at))).slice(0, MAX_RECENT).map((r) => {
      const c = computers.find((x) => x.id === r.computer_id);
      return c ? { kind: "computer", computer: c } : { kind: "recent", recent: r, stale: r.rotating === true };
    });
  }
  const out = [];
  const address = validAddress(text);
  if (address && !computers.some((c) => c.address === address)) out.push({ kind: "address", address });
  const q = lower(text);
  const digits = digitsOf(text);
  for (const c of computers)
    if (lower(c.name).includes(q) || (digits && c.address?.includes(digits))) out.push({ kind: "computer", computer: c });
  for (const r of recents)
    if (!r.computer_id && (lower(r.name).includes(q) || (digits && r.address?.includes(digits))))
      out.push({ kind: "recent", recent: r, stale: r.rotating === true });
  return out.slice(0, MAX_SUGGESTIONS);
}

const targetOf = (s) => (s.kind === "computer" ? { address: s.computer.address, computerId: s.computer.id, name: s.computer.name ?? null }
  : s.kind === "recent" ? { address: s.recent.address, computerId: null, name: s.recent.name ?? null }
  : { address: s.address, computerId: null, name: null });

export function ConnectBox() {
  const t = useT();
  const adapters = useAdapters();
  const conn = useConnection();
  const input = useRef(null);
  const [text, setText] = useState("");
  const [error, setError] = useState(null);
  const [open, setOpen] = useState(false);
  const [focused, setFocused] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [book, setBook] = useState({ computers: [], recents: [] });
  const caret = useRef(null);

  useEffect(() => {
    let live = true;
    const load = () => Promise.all([adapters.computers().catch(() => []), recentSessions(adapters).catch(() => [])])
      .then(([computers, recents]) => live && setBook({ computers, recents }));
    load();
    const stop = adapters.onBookChanged?.(load) ?? (() => {});
    const stopLocal = onLocalHistory(load);
    return () => {
      live = false;
      stopLocal();
      stop();
    };
  }, [adapters]);

  useEffect(() => {
    if (caret.current !== null && input.current) {
      input.current.setSelectionRange(caret.current, caret.current);
      caret.current = null;
    }
  }, [text]);

  const shown = conn.visible && (conn.steps.outcome !== "failed" || conn.failureOnSurface);
  const wasShown = useRef(false);
  useEffect(() => {
    if (wasShown.current && !shown) input.current?.focus();
    wasShown.current = shown;
  }, [shown]);

  const suggestions = focused && open && !shown ? suggestionsFor(text, book.computers, book.recents) : [];

  const go = (target, shift) => {
    setOpen(false);
    conn.connect(target, { mode: shift ? "new-window" : "window", origin: "bar" });
  };

  function submit(shift) {
    const code = helpCode(text) ?? helpLink(text);
    if (code) return go({ address: code, computerId: null, name: null }, shift);
    const picked = suggestions[highlight];
    if (picked) {
      if (picked.stale) {
        setText("");
        setError(t("connect.rotatingHint"));
        return undefined;
      }
      return go(targetOf(picked), shift);
    }
    if (text.trim().startsWith("0")) return setError(t("connect.assistanceIncomplete"));
    const address = validAddress(text);
    if (address) {
      const c = book.computers.find((x) => x.address === address);
      return go(c ? { address, computerId: c.id, name: c.name ?? null } : { address, computerId: null, name: null }, shift);
    }
    const matches = suggestionsFor(text, book.computers, []).filter((s) => s.kind === "computer");
    if (matches.length === 1) return go(targetOf(matches[0]), shift);
    setError(t(/\p{L}/u.test(text) ? "connect.noMatch" : "connect.invalid"));
    return undefined;
  }

  const onKeyDown = (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      submit(e.shiftKey);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setOpen(true);
      const n = suggestions.length;
      if (n) setHighlight((h) => (e.key === "ArrowDown" ? (h + 1) % n : (h - 1 + n) % n));
    } else if (e.key === "Escape") {
      if (open && suggestions.length) setOpen(false);
      else setText("");
    }
  };

  const onPaste = (e) => {
    const pasted = e.clipboardData?.getData("text") ?? "";
    const found = fromPaste(pasted);
    if (!found) return;
    e.preventDefault();
    setText(groupDigits(found.code ?? found.address));
    setError(null);
    setOpen(true);
    setHighlight(0);
  };

  if (shown) return <StepsDisplay />;
  return (
    <section className="connect-box" aria-labelledby="connect-title">
      <h2 id="connect-title">{t("connect.title")}</h2>
      <div className="connect-row">
        <input ref={input} data-testid="connect-input" value={text} aria-label={t("connect.title")}
          aria-invalid={error ? "true" : undefined} inputMode="text" autoComplete="off" spellCheck={false}
          placeholder={t("connect.placeholder")}
          onFocus={() => {
            setFocused(true);
            setOpen(true);
          }}
          onBlur={() => setFocused(false)}
          onChange={(e) => {
            const next = regroup(e.target.value, e.target.selectionStart ?? e.target.value.length);
            caret.current = next.caret;
            setText(next.text);
            setError(null);
            setOpen(true);
            setHighlight(-1);
          }}
          onKeyDown={onKeyDown} onPaste={onPaste} />
        <button type="button" data-testid="connect-button" onClick={(e) => submit(e.shiftKey)}>{t("common.connect")}</button>
      </div>
      {error && <p className="connect-error" role="alert" data-testid="connect-error">{error}</p>}
      {suggestions.length > 0 && (
        <ul className="connect-suggestions" role="listbox" data-testid="connect-suggestions">
          {suggestions.map((s, i) => (
            <li key={i} role="option" aria-selected={i === highlight} onMouseDown={(e) => {
              e.preventDefault();
              setHighlight(i);
              if (s.stale) {
                setText("");
                setError(t("connect.rotatingHint"));
              } else go(targetOf(s), e.shiftKey);
            }}>
              {s.kind === "address" ? t("connect.to", { address: groupDigits(s.address) })
                : s.kind === "computer" ? `${s.computer.name ?? ""} · ${groupDigits(s.computer.address ?? "")}`
                : `${s.recent.name ?? groupDigits(s.recent.address ?? "")}${s.stale ? ` · ${t("connect.rotatingDetail")}` : ""}`}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
