// The main window's request dialog: requests the access layer sends to the main window, the
// first of them on the card in a modal dialog, and the report that the card is on screen.
import { useEffect, useId, useRef, useState } from "react";
import { invoke, listen } from "../shell/native.js";
import { bringToFront } from "../shell/helpers.js";
import { engineFacts } from "../shell/probes.js";
import { toast } from "../services/toast.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { useAnswering } from "./answering.js";
import { RequestCard } from "./RequestCard.jsx";

// The request list after one "engine-incoming" event.
export function applyIncoming(list, event, now = Date.now()) {
  const type = event?.type;
  if (type === "incoming") {
    if (event.window === true || typeof event.request?.req !== "string") return list;
    const entry = { request: event.request, receivedAt: now };
    const at = list.findIndex((e) => e.request.req === event.request.req);
    return at < 0 ? [...list, entry] : list.map((e, i) => (i === at ? entry : e));
  }
  if (type === "update") {
    const at = list.findIndex((e) => e.request.req === event.request?.req);
    if (at < 0) return list;
    const old = list[at].request;
    const request = { ...event.request };
    if (request.window_revision === undefined && old.window_revision !== undefined)
      request.window_revision = old.window_revision;
    return list.map((e, i) => (i === at ? { ...e, request } : e));
  }
  const req = event?.req ?? event?.request?.req;
  return list.filter((e) => e.request.req !== req);
}

// Whether the card may be reported as on screen now.
export function mayPresent(request, dialog, doc = globalThis.document) {
  if (!request?.awaiting_show || typeof request.window_revision !== "string") return false;
  if (!dialog || doc.visibilityState !== "visible" || !doc.hasFocus()) return false;
  const r = dialog.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && dialog.getAnimations?.().length === 0;
}

export function IncomingDialog() {
  const t = useT();
  const [list, setList] = useState([]);
  const dialog = useRef(null);
  const decline = useRef(null);
  const headingId = useId();
  const viewer = useRef(false);
  const first = list[0] ?? null;
  const req = first?.request.req ?? null;
  const { answer, busy, error } = useAnswering(req);

  useEffect(() => {
    let gone = false;
    engineFacts().then((facts) => {
      viewer.current = facts.viewer;
    });
    const stop = listen("engine-incoming", (event) => {
      if (gone) return;
      if (event?.type === "incoming" && event.window !== true) bringToFront();
      if (event?.type === "gone" && event.reason === "timeout") toast({ title: t("incoming.timedOut") });
      setList((l) => applyIncoming(l, event));
    });
    return () => {
      gone = true;
      stop();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Reports the card once it is really on screen, and again on each chance after.
  useEffect(() => {
    if (!first) return undefined;
    const reported = { done: false };
    const check = () => {
      if (reported.done || !viewer.current || !mayPresent(first.request, dialog.current)) return;
      reported.done = true;
      invoke("incoming_request_presented", { req: first.request.req, windowRevision: first.request.window_revision })
        .catch(() => {
          reported.done = false;
        });
    };
    const frame = requestAnimationFrame(check);
    document.addEventListener("visibilitychange", check);
    window.addEventListener("focus", check);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("visibilitychange", check);
      window.removeEventListener("focus", check);
    };
  }, [first]);

  useEffect(() => {
    if (req) decline.current?.focus();
  }, [req]);

  useEffect(() => {
    if (!first) return undefined;
    const onKey = (e) => {
      if (e.key === "Escape" && !busy && error !== "unsupported") onAnswer({ accept: false, perms: [] });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  if (!first) return null;
  const request = first.request;
  const queued = Math.max(list.length - 1, (request.queue_size ?? 1) - 1, 0);

  function onAnswer(choice) {
    answer(request, choice, (args) => {
      setList((l) => l.filter((e) => e.request.req !== request.req));
      if (args.accept) return;
      if (args.block && !request.temporary) toast({ title: t(args.block.report ? "block.doneReport" : "block.done") });
      else toast({ title: t("incoming.declined") });
    }, () => {
      // A helper's report is told as sent only once it went out.
      if (request.temporary) toast({ title: t("security.report_sent") });
    });
  }

  return (
    <div className="dialog-backdrop incoming-backdrop">
      <div className="incoming-dialog" ref={dialog} data-testid="incoming-dialog">
        <RequestCard key={request.req} request={request} receivedAt={first.receivedAt} queued={queued} busy={busy}
          error={error} rotating={false} headingId={headingId} declineRef={decline} onAnswer={onAnswer} />
      </div>
    </div>
  );
}
