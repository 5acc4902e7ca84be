// Answering the request on the card, for the request window and the main window alike: one
// answer in flight per request, the error kept for the request it belongs to, and the security
// history written only for what really happened.
import { useRef, useState } from "react";
import { invoke, listen } from "../shell/native.js";
import { addHistory, recordDecline } from "./history.js";

const REPORT_WATCH_MS = 5 * 60 * 1000;

const blockList = (payload) => {
  if (Array.isArray(payload)) return Promise.resolve(payload);
  if (Array.isArray(payload?.entries)) return Promise.resolve(payload.entries);
  return invoke("engine_blocked").then((list) => (Array.isArray(list) ? list : list?.entries ?? []), () => []);
};

// The complaint goes out after the block; "report_sent" is written once the block list shows
// this viewer's entry as reported, and then `onSent` runs. A report that failed leaves only the
// block's entry.
export function watchReport(request, who, onSent) {
  const matches = (entry) => (request.viewer_name ? entry?.account === request.viewer_name
    : entry?.device === request.viewer_device);
  let stop = () => {};
  const timer = setTimeout(() => stop(), REPORT_WATCH_MS);
  stop = listen("engine-blocked", async (payload) => {
    const list = await blockList(payload);
    if (!list.some((e) => matches(e) && e.reported === true)) return;
    stop();
    clearTimeout(timer);
    addHistory("report_sent", who);
    onSent?.();
  });
  return stop;
}

export function answerArgs(request, a) {
  const args = { req: request.req, accept: a.accept, perms: a.accept ? a.perms ?? [] : [] };
  if (a.accept && !request.temporary && typeof a.remember === "boolean") args.remember = a.remember;
  if (!a.accept && a.block) args.block = { report: Boolean(a.block.report), claimed: a.block.claimed ?? null };
  return args;
}

// answer(request, choice, onDone, onReported): onDone(args) after a successful answer, onReported()
// once a report asked for with a block is known to have gone out.
export function useAnswering(currentReq) {
  const [busy, setBusy] = useState(null);
  const [error, setError] = useState(null);
  const inFlight = useRef(new Set());
  const latest = useRef(currentReq);
  latest.current = currentReq;

  async function answer(request, choice, onDone, onReported) {
    const req = request?.req;
    if (!req || inFlight.current.has(req) || (error?.req === req && error.kind === "unsupported")) return;
    inFlight.current.add(req);
    setBusy(req);
    setError(null);
    const args = answerArgs(request, choice);
    try {
      await invoke("engine_answer", args);
      if (!args.accept) {
        const who = recordDecline(request, args.block);
        if (args.block?.report) watchReport(request, who, onReported);
      }
      onDone?.(args);
    } catch (e) {
      if (latest.current === req)
        setError({ req, kind: String(e).includes("host-answer-unsupported") ? "unsupported" : "failed" });
    } finally {
      inFlight.current.delete(req);
      setBusy((b) => (b === req ? null : b));
    }
  }

  return {
    answer,
    busy: busy !== null && busy === currentReq,
    error: error?.req === currentReq ? error.kind : null,
  };
}
