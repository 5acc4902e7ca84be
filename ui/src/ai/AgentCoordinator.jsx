// The main window's part in running agents during a signed-in user's session: approvals asked one
// after another, each session's agent state kept on its tab, and tabs the agent side ends closed.
import { useEffect, useReducer, useRef } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { Dialog } from "../services/Dialog.jsx";
import { notify } from "../services/system.js";
import { toast } from "../services/toast.jsx";
import { showTab, useSessions } from "../viewer/ViewerProvider.jsx";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { channel, invoke } from "../shell/native.js";
import { readRelay } from "../shell/storage.js";
import { createOpens } from "./opener.js";
import { ai } from "./adapter.js";
import { BrandIcon } from "./BrandIcon.jsx";
import { displayName } from "./brands.js";
import { approvalsReducer, initialApprovals, sessionFields } from "./coordinator.js";
import { windowFocused } from "./focus.js";

function ApprovalDialog({ approval, onAnswer }) {
  const t = useT();
  if (!approval) return null;
  const button = (answer, id, primary = false) => (
    <button type="button" className={primary ? "primary" : undefined} data-testid={`ai-approve-${answer}`}
      onClick={() => onAnswer(answer)}>{t(id)}</button>
  );
  return (
    <Dialog open title={t("ai.approve.title", { client: displayName(approval.name) })} onDismiss={() => onAnswer("deny")}
      testId="ai-approve"
      footer={<>{button("deny", "ai.approve.deny")}{button("once", "ai.approve.once")}{button("always", "ai.approve.always", true)}</>}>
      <div className="ai-approve-client">
        <BrandIcon name={approval.name} />
        <code className="ai-wrap">{approval.path}</code>
      </div>
      <p>{t("ai.approve.body")}</p>
    </Dialog>
  );
}

// A tab opened for an agent: a toast with "Show" while the window has the focus, else a system
// notification, else the toast without its action.
async function tellConnected(texts, tab, computer, agent, show) {
  const title = texts("ai.connected", { agent: agent ?? "", name: computer?.name ?? "" });
  if (windowFocused()) return toast({ title, action: { label: texts("ai.connected.show"), onClick: () => show(tab) } });
  if (!(await notify(title))) toast({ title });
  return undefined;
}

export function AgentCoordinator() {
  const t = useT();
  const sessions = useSessions();
  const [approvals, dispatch] = useReducer(approvalsReducer, initialApprovals);
  // Subscribed once for the coordinator's life; the handlers read the latest tabs and texts.
  const latest = useRef({ sessions, t });
  latest.current = { sessions, t };
  const adapters = useAdapters();
  useEffect(() => {
    const texts = (...a) => latest.current.t(...a);
    const opens = createOpens({
      call: invoke, channel, computers: () => adapters.computers(),
      savedPassword: (id) => adapters.savedPassword(id),
      relayOf: (id) => readRelay().includes(id),
      sessions: { open: (...a) => latest.current.sessions.open(...a),
        findByTarget: (target) => latest.current.sessions.findByTarget(target) },
      answer: (request, result) => ai.openResult(request, result).catch(() => {}),
      connected: (tab, computer, agent) => tellConnected(texts, tab, computer, agent,
        (id) => showTab(latest.current.sessions, id)),
    });
    const stops = [
      ai.onApproval((payload) => {
        dispatch({ type: "add", payload });
        if (!windowFocused() && payload?.name)
          notify(texts("ai.approve.title", { client: payload.name }));
      }),
      ai.onOpen((payload) => payload && opens.handle(payload)),
      ai.onClose((session) => session && latest.current.sessions.close(session)),
      ai.onSession((event) => {
        if (!event?.session) return;
        const { sessions } = latest.current;
        const tab = sessions.sessions.find((x) => x.id === event.session);
        const { fields, notice } = sessionFields(event, tab);
        sessions.setAgentState(event.session, fields);
        if (notice === "idle") toast({ title: texts("ai.idleClosed") });
        if (notice === "stopped") toast({ title: texts("ai.hostStopped", { name: tab?.target?.name ?? "" }) });
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [adapters]);
  const answer = (value) => {
    const first = approvals[0];
    if (!first) return;
    ai.answerApproval(first.id, value).catch(() => {});
    dispatch({ type: "answered", id: first.id });
  };
  return <ApprovalDialog approval={approvals[0]} onAnswer={answer} />;
}
