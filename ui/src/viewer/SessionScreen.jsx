// The session screen: the tab strip, the toolbar with its quality and statistics, and the remote
// screen whose place goes to the native picture.
import { AgentBadge, AgentBanner, agentTitle } from "../ai/AgentBanner.jsx";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";
import { readRelay, writeRelay } from "../shell/storage.js";
import { groupDigits, targetKey } from "./address.js";
import { cornerRadii, qualityOf } from "./sessionLogic.js";
import { RELEASE_CHORD, useConnection, useSessions } from "./ViewerProvider.jsx";
import { watchOverlays } from "./overlays.js";
import { FullScreenPill } from "./FullScreenPill.jsx";
import { navigation } from "../services/settingsPage.jsx";

const nameOf = (x) => x.target?.name || groupDigits(x.target?.address ?? "");
const tabTitle = (t, x) => agentTitle(t, x, [nameOf(x), groupDigits(x.target?.address ?? ""), t(`viewer.path.${x.path}`),
  ...(typeof x.rttMs === "number" ? [t("unit.ms", { value: x.rttMs })] : [])]);

// The session's time as m:ss or h:mm:ss, ticking each second.
function SessionTime({ since }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const s = Math.max(0, Math.floor((now - since) / 1000));
  const mm = String(Math.floor((s % 3600) / 60)).padStart(s >= 3600 ? 2 : 1, "0");
  const text = `${s >= 3600 ? `${Math.floor(s / 3600)}:` : ""}${mm}:${String(s % 60).padStart(2, "0")}`;
  return <span className="viewer-time" data-testid="viewer-time">{text}</span>;
}

export function TabStrip() {
  const t = useT();
  const s = useSessions();
  const [said, setSaid] = useState("");
  const dragged = useRef(null);
  const order = ["home", ...s.sessions.map((x) => x.id)];
  const moveTo = (id, index) => {
    const bounded = Math.max(0, Math.min(index, s.sessions.length - 1));
    if (s.sessions[bounded]?.id === id) return;
    s.move(id, bounded);
    setSaid(t("tabs.moved", { position: bounded + 1 }));
  };
  const onKey = (e, id) => {
    const i = order.indexOf(id);
    if (e.key === "ArrowRight" && !e.altKey) s.activate(order[(i + 1) % order.length]);
    else if (e.key === "ArrowLeft" && !e.altKey) s.activate(order[(i - 1 + order.length) % order.length]);
    else if (e.key === "Home") s.activate(order[0]);
    else if (e.key === "End") s.activate(order.at(-1));
    else if ((e.key === "Delete" || e.key === "Backspace") && id !== "home") s.close(id);
    else if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight") && id !== "home") {
      moveTo(id, i - 1 + (e.key === "ArrowRight" ? 1 : -1));
    } else return;
    e.preventDefault();
  };
  useEffect(() => {
    const onKeyDown = (e) => {
      if (e.ctrlKey && e.key === "Tab") {
        e.preventDefault();
        s.cycle(e.shiftKey ? -1 : 1);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [s]);
  if (!s.sessions.length) return null;
  return (
    <div className="tabs" role="tablist" aria-label={t("tabs.label")} data-testid="tabs">
      <button type="button" role="tab" aria-selected={s.active === "home"} data-testid="tab-home"
        tabIndex={s.active === "home" ? 0 : -1} onClick={() => s.activate("home")} onKeyDown={(e) => onKey(e, "home")}>
        {t("nav.home")}
      </button>
      {s.sessions.map((x, index) => (
        <button key={x.id} type="button" role="tab" aria-selected={s.active === x.id} data-testid="tab-session"
          data-session-id={x.id} data-quality={qualityOf(x.rttMs)} tabIndex={s.active === x.id ? 0 : -1}
          title={tabTitle(t, x)} draggable
          onDragStart={(e) => {
            dragged.current = x.id;
            e.dataTransfer.effectAllowed = "move";
            e.dataTransfer.setData("text/plain", nameOf(x));
          }}
          onDragOver={(e) => dragged.current && e.preventDefault()}
          onDrop={(e) => {
            e.preventDefault();
            if (dragged.current && dragged.current !== x.id) moveTo(dragged.current, index);
            dragged.current = null;
          }}
          onDragEnd={() => (dragged.current = null)}
          onClick={() => s.activate(x.id)} onKeyDown={(e) => onKey(e, x.id)}>
          {nameOf(x)}<AgentBadge x={x} />
        </button>
      ))}
      <button type="button" className="tabs-new" data-testid="tab-new" title={t("tabs.next")} aria-label={t("tabs.new")}
        onClick={() => {
          s.activate("home");
          navigation.set((n) => ({ ...n, tab: "home" }));
          setTimeout(() => document.querySelector('[data-testid="connect-input"]')?.focus(), 0);
        }}>+</button>
      <span className="sr-only" aria-live="polite" data-testid="tabs-said">{said}</span>
    </div>
  );
}

function Toolbar({ x }) {
  const t = useT();
  const s = useSessions();
  const conn = useConnection();
  const [stats, setStats] = useState(false);
  const q = qualityOf(x.rttMs);
  const viaRelay = () => {
    const key = targetKey(x.target);
    const list = readRelay();
    if (!list.includes(key)) writeRelay([...list, key]);
    const target = x.target;
    s.close(x.id, () => conn.connect(target, { mode: "window", origin: "toolbar", path: "relay" }));
  };
  return (
    <div className="viewer-toolbar" role="toolbar" aria-label={t("viewer.toolbar")}>
      <button type="button" data-testid="viewer-quality" data-quality={q} aria-expanded={stats} onClick={() => setStats((v) => !v)}>
        {q === "unknown" ? t("viewer.quality.unknown") : t(`viewer.quality.${q}`, { ms: x.rttMs })}
      </button>
      {stats && (
        <div className="viewer-stats" data-testid="viewer-stats" data-floating="" data-route={x.path} data-fps={x.link?.fps ?? 0}>
          <dl>
            <dt>{t("viewer.stats.route")}</dt><dd>{t(`viewer.path.${x.path}`)}</dd>
            <dt>{t("viewer.stats.latency")}</dt><dd>{x.rttMs ?? "—"}</dd>
            <dt>{t("viewer.stats.loss")}</dt><dd>{x.link?.lossPct ?? 0}</dd>
            <dt>{t("viewer.stats.fps")}</dt><dd>{x.link?.fps ?? 0}</dd>
            <dt>{t("viewer.stats.codec")}</dt><dd>H.264</dd>
          </dl>
          {x.path !== "relay" && <button type="button" data-testid="viewer-via-relay" onClick={viaRelay}>{t("viewer.viaRelay")}</button>}
        </div>
      )}
      <SessionTime since={x.startedAt} />
      {x.control === "off" && <span>{t("viewer.control.off")}</span>}
      {x.control === "blocked" && <span>{t("viewer.control.blocked")}</span>}
      {x.remoteOld && <span data-testid="viewer-remote-old">{t("viewer.remoteOld")}</span>}
      <AgentBanner x={x} onTakeControl={() => s.command(x.id, "take-control")}
        onGiveBack={() => s.command(x.id, "give-back")} />
      {x.displays > 1 && (
        <select aria-label={t("viewer.display")} value={String(x.display)} onChange={(e) => s.command(x.id, "display", e.target.value === "all" ? "all" : Number(e.target.value))}>
          {Array.from({ length: x.displays }, (_, i) => <option key={i} value={String(i)}>{i + 1}</option>)}
          {x.allDisplays && <option value="all">{t("viewer.display.all")}</option>}
        </select>
      )}
      <select aria-label={t("viewer.picture")} data-testid="viewer-picture" value={x.quality}
        onChange={(e) => s.command(x.id, "quality", e.target.value)}>
        {["text", "balance", "smooth"].map((p) => <option key={p} value={p}>{t(`viewer.picture.${p}`)}</option>)}
      </select>
      {x.os === "windows" && <button type="button" data-testid="viewer-cad" onClick={() => s.command(x.id, "ctrl-alt-del")}>{t("viewer.cad")}</button>}
      <button type="button" aria-pressed={x.clipboard} onClick={() => s.command(x.id, "clipboard", !x.clipboard)}>{t("viewer.clipboard")}</button>
      <button type="button" aria-pressed={x.viewOnly} onClick={() => s.command(x.id, "view-only", !x.viewOnly)}>{t("viewer.viewOnly")}</button>
      <button type="button" data-testid="viewer-fullscreen" onClick={() => s.setImmersive(true)}>{t("viewer.fullscreen")}</button>
      <button type="button" data-testid="viewer-end" onClick={() => s.close(x.id)}>{t("viewer.end")}</button>
    </div>
  );
}

// The screen's place in device pixels, with the scale and corner radii, on every move or resize.
function RemoteScreen({ x, active }) {
  const t = useT();
  const s = useSessions();
  const el = useRef(null);
  const [focused, setFocused] = useState(false);
  const ratio = x.picture ? `${x.picture.width} / ${x.picture.height}` : "16 / 9";
  useLayoutEffect(() => {
    if (el.current) el.current.style.cursor = x.cursor ?? "";
  }, [x.cursor]);
  useEffect(() => {
    if (!active) return undefined;
    let last = null;
    const send = () => {
      const node = el.current;
      if (!node) return;
      const r = node.getBoundingClientRect();
      const plateNode = node.parentElement;
      const plate = plateNode?.getBoundingClientRect() ?? r;
      const plateRadius = parseFloat(plateNode ? getComputedStyle(plateNode).borderTopLeftRadius : "0") || 0;
      const dpr = window.devicePixelRatio || 1;
      const rect = { x: Math.round(r.left * dpr), y: Math.round(r.top * dpr), width: Math.round(r.width * dpr),
        height: Math.round(r.height * dpr), scale: dpr, radii: cornerRadii(r, plate, plateRadius, s.immersive) };
      const text = JSON.stringify(rect);
      if (text === last) return;
      last = text;
      invoke("engine_surface", { id: x.id, rect }).catch(() => {});
    };
    const ro = new ResizeObserver(send);
    for (let n = el.current; n; n = n.parentElement) ro.observe(n);
    window.addEventListener("resize", send);
    window.addEventListener("scroll", send, true);
    const timer = setInterval(send, 250); // ancestors' layout moves without resizing anything
    send();
    invoke("engine_session_options", { id: x.id, gameMouse: false, scroll: 1, smooth: false }).catch(() => {});
    return () => {
      ro.disconnect();
      clearInterval(timer);
      window.removeEventListener("resize", send);
      window.removeEventListener("scroll", send, true);
      invoke("engine_surface", { id: x.id, rect: null }).catch(() => {});
    };
  }, [active, x.id, s.immersive]);
  return (
    <div className="viewer-plate">
      <div ref={el} className="viewer-screen" data-testid="viewer-screen" data-session-id={x.id} tabIndex={0}
        aria-label={t("viewer.screen")} style={{ aspectRatio: ratio }}
        onFocus={() => setFocused(true)} onBlur={() => setFocused(false)}
        onKeyDown={(e) => {
          if (e.ctrlKey && e.altKey && e.shiftKey && (e.key === "Z" || e.key === "z")) {
            e.preventDefault();
            document.querySelector(`[data-testid="tab-session"][data-session-id="${CSS.escape(x.id)}"]`)?.focus();
          }
        }} />
      <p className="viewer-caption">{focused ? t("viewer.capture", { chord: RELEASE_CHORD }) : t("viewer.live")}</p>
    </div>
  );
}

export function SessionScreen({ x }) {
  const s = useSessions();
  return (
    <section className={`viewer${s.immersive ? " immersive" : ""}`} data-testid="viewer">
      {s.immersive ? <FullScreenPill x={x} /> : <Toolbar x={x} />}
      <RemoteScreen x={x} active />
    </section>
  );
}

// While sessions exist, the floating elements over the picture go to the native side.
export function OverlaysReporter() {
  const s = useSessions();
  const state = useRef(s);
  state.current = s;
  useEffect(() => watchOverlays({
    call: invoke,
    active: () => state.current.sessions.length > 0,
    returnFocus: () => (state.current.active !== "home" ? state.current.active : null),
  }), []);
  return null;
}
