// The sessions state and the connection state of the main window, built once per page over the
// native side and the account adapter, and the notices they raise.
import { createContext, useContext, useEffect, useMemo, useSyncExternalStore } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { channel, invoke, listen } from "../shell/native.js";
import { log } from "../shell/helpers.js";
import { engineFacts } from "../shell/probes.js";
import { read, readRelay, write } from "../shell/storage.js";
import { dismissToast, toast, updateToast } from "../services/toast.jsx";
import { closeSettings } from "../services/settingsPage.jsx";
import { invalidate } from "../services/query.js";
import { current } from "../i18n/i18n.js";
import { makeFormat } from "../i18n/format.js";
import { useT } from "../i18n/I18nProvider.jsx";
import { createSessions } from "./sessions.js";
import { createConnection } from "./connection.js";
import { redrawJpeg } from "./redraw.js";
import { groupDigits, targetKey } from "./address.js";
import { createSessionNotices, sizeText } from "./notices.js";
import { markFirstConnection, refreshOnboarding } from "./onboarding.js";

export const RELEASE_CHORD = "Ctrl+Alt+Shift+Z";
const ViewerContext = createContext(null);

// Brings a session's tab to the front from wherever the window is: a page over the tabs (settings,
// account) closes.
export function showTab(sessions, id) {
  closeSettings();
  sessions.activate(id);
}

function noticeFor(t, n, sessionsApi) {
  switch (n.kind) {
    case "ended": return { title: t("viewer.ended", { name: n.name }) };
    case "this-computer": return { title: t("connect.thisComputer") };
    case "connected":
      return n.mode === "new-window"
        ? { title: t("steps.connected"), description: t("steps.connected.newWindow"),
          action: { label: t("steps.connected.open"), onClick: () => showTab(sessionsApi, n.id) } }
        : { title: t("steps.connected"), description: t("steps.connected.window", { chord: RELEASE_CHORD }) };
    case "mouse-held": return { title: t("viewer.mouseHeld") };
    case "mouse-free": return { title: t("viewer.mouseFree") };
    case "pair-added": return { title: t("pair.added", { name: n.name }) };
    case "ai-stopped": return { title: t("ai.stopped") };
    default: return null;
  }
}

export function ViewerProvider({ children }) {
  const adapters = useAdapters();
  const t = useT();
  const api = useMemo(() => {
    let tNow = (id) => id;
    let sessionsApi = null;
    let hostPeer = "";
    const notify = (n) => {
      if (n.kind === "password-offer") return offer(n);
      if (n.kind === "connected") markFirstConnection();
      if (sessionNotices(n)) return undefined;
      const notice = noticeFor(tNow, n, sessionsApi);
      if (notice) toast(notice);
      return undefined;
    };
    const offer = (n) => toast({
      title: tNow(n.update ? "password.offer.update" : "password.offer.remember"),
      description: tNow("password.offer.hint"),
      action: { label: tNow("password.offer.save"), onClick: () => n.save().then(
        () => toast({ title: tNow("password.saved") }),
        (e) => toast({ title: tNow("password.saveFailed"), description: tNow(saveFailureText(e)),
          action: { label: tNow("common.retry"), onClick: () => offer(n) } })) },
    });
    let ownAddress = null;
    const stopHost = listen("engine-host", (s) => {
      ownAddress = typeof s?.address === "string" ? s.address.replace(/\D/g, "") : ownAddress;
      const peer = s?.session_peer;
      hostPeer = (typeof peer?.device === "string" && peer.device) || (typeof peer?.name === "string" && peer.name) || "";
    });
    const units = () => makeFormat(tNow, current().formatLocale);
    const sessionNotices = createSessionNotices({
      show: toast, update: updateToast, dismiss: dismissToast, t: (id, args) => tNow(id, args),
      size: (bytes) => sizeText(bytes, current().formatLocale),
      rate: (perSecond) => `${sizeText(perSecond, current().formatLocale)}/s`,
      percent: (fraction) => units().percent(fraction),
      command: (id, cmd, value) => sessionsApi.command(id, cmd, value),
      reveal: (path) => invoke("engine_reveal_saved", { path }).catch(() => {}),
      nameOf: (id) => {
        if (id === "@host") return hostPeer;
        const x = sessionsApi.store.get().sessions.find((y) => y.id === id);
        return x?.target?.name || groupDigits(x?.target?.address ?? "");
      },
      agentOf: (id) => {
        const x = sessionsApi.store.get().sessions.find((y) => y.id === id);
        return x?.agent && !x.agentPaused ? x.agent : null;
      },
      windows: false,
    });
    let sessionsVersion = "0";
    invoke("plugin:app|version").then((v) => (sessionsVersion = typeof v === "string" ? v : "0"), () => {});
    const sessions = createSessions({ call: invoke, listen, book: adapters, read, write, notify, log,
      redraw: redrawJpeg, onRecorded: () => {
        refreshOnboarding();
        invalidate(["book"]).catch(() => {});
      }, get version() {
        return sessionsVersion;
      } });
    sessionsApi = sessions;
    const connection = createConnection({ call: invoke, channel, book: adapters, sessions, read, write, notify, log,
      show: (id) => showTab(sessions, id), readRelay, ownAddress: () => ownAddress,
      viewer: () => engineFacts().then((f) => f.viewer, () => false) });
    return { sessions, connection, setT: (fn) => (tNow = fn), dispose: () => {
      stopHost();
      sessions.dispose();
    } };
  }, [adapters]);
  api.setT(t);
  useEffect(() => () => api.dispose(), [api]);
  return <ViewerContext.Provider value={api}>{children}</ViewerContext.Provider>;
}

function saveFailureText(e) {
  if (e === "damaged" || e === "network" || e === "rate-limited") return `book.error.${e}`;
  if (e === "device-pending" || e === "unauthorized") return "password.saveUnavailable";
  return "password.saveFailed.hint";
}

function useViewer() {
  const v = useContext(ViewerContext);
  if (!v) throw new Error("ViewerProvider is missing");
  return v;
}

export function useConnection() {
  const { connection } = useViewer();
  const state = useSyncExternalStore(connection.store.subscribe, connection.store.get);
  return useMemo(() => ({ ...state, connect: connection.connect, cancel: connection.cancel, retry: connection.retry,
    dismiss: connection.dismiss, claimFailure: connection.claimFailure, submitPassword: connection.submitPassword,
    visible: state.steps.phase === "visible" || (state.steps.phase === "done" && state.steps.outcome === "failed"),
    failureOnSurface: state.steps.outcome === "failed" && !state.claimed.includes(targetKey(state.active?.target)) }), [state, connection]);
}

export function useSessions() {
  const { sessions } = useViewer();
  const state = useSyncExternalStore(sessions.store.subscribe, sessions.store.get);
  return useMemo(() => ({ ...state, open: sessions.open, close: sessions.close, activate: sessions.activate,
    cycle: sessions.cycle, move: sessions.move, command: sessions.command, setAgent: sessions.setAgent,
    setAgentState: sessions.setAgentState, setImmersive: sessions.setImmersive, findByTarget: sessions.findByTarget }), [state, sessions]);
}
