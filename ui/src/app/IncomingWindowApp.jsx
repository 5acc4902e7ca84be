// The request window's page: the card of the request the native side hands it, the report that
// the card is laid out (the window stays hidden until then), the window fitted to the card, and
// the card's rectangle as the window's click region.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { inShell, invoke, listen } from "../shell/native.js";
import { log } from "../shell/helpers.js";
import { elementRegion, useClickRegion } from "../shell/regionReporter.js";
import { takes } from "../incoming/revision.js";
import { useAnswering } from "../incoming/answering.js";
import { RequestCard } from "../incoming/RequestCard.jsx";

const MARGIN = 16;
const DRAG_HEIGHT = 76;

// The card's top strip moves the window.
function onDragStart(e, card) {
  const top = card.current?.getBoundingClientRect().top;
  if (e.button !== 0 || top === undefined || e.clientY - top > DRAG_HEIGHT || e.target.closest("button, input, label"))
    return;
  invoke("plugin:window|start_dragging").catch(() => {});
}

function useIncomingData(initial) {
  const inApp = inShell();
  const [data, setData] = useState(inApp ? null : initial ?? null);
  useEffect(() => {
    if (!inApp) return undefined;
    const take = (payload) => setData((current) => (takes(current, payload, true) ? payload : current));
    const stop = listen("incoming://data", take);
    invoke("incoming_window_ready").then((payload) => payload && take(payload), () => {});
    return stop;
  }, [inApp]);
  return data;
}

// The window's height follows the card's, and its click region the card's rectangle.
function useFitting(card, req) {
  useLayoutEffect(() => {
    const el = card.current;
    if (!el || !inShell()) return undefined;
    const fit = () => invoke("incoming_resize", { height: Math.ceil(el.getBoundingClientRect().height) + 2 * MARGIN })
      .catch(() => {});
    fit();
    const sizes = new ResizeObserver(fit);
    sizes.observe(el);
    return () => sizes.disconnect();
  }, [card, req]);

  useClickRegion(card, {
    command: "incoming_input_region",
    measure: () => elementRegion(card.current),
    // The window keeps its last region; a window fault never ends anyone's session.
    onStop: (error) => log(`the request window's input region failed: ${error}`),
  }, [req]);
}

export default function IncomingWindowApp({ data: initial }) {
  const data = useIncomingData(initial);
  const card = useRef(null);
  const decline = useRef(null);
  const headingId = useId();
  const request = data?.request ?? null;
  const req = request?.req ?? null;
  const { answer, busy, error } = useAnswering(req);

  // The card for this revision is laid out: the native side may reveal the window.
  useLayoutEffect(() => {
    if (data && inShell()) invoke("incoming_window_present", { windowRevision: data.window_revision }).catch(() => {});
  }, [data]);
  useEffect(() => {
    if (req) decline.current?.focus();
  }, [req]);
  useFitting(card, req);

  if (!request) return <div className="incoming-root" data-testid="incoming-root" />;
  const queued = Number.isInteger(data.queued) ? data.queued : Math.max(0, (request.queue_size ?? 1) - 1);
  const shown = data.deadline_at !== undefined ? { ...request, deadline_at: data.deadline_at } : request;
  return (
    <div className="incoming-root incoming-window" data-testid="incoming-root" style={{ padding: MARGIN }}
      onMouseDown={(e) => onDragStart(e, card)}>
      <RequestCard key={req} ref={card} request={shown} receivedAt={data.received_at} queued={queued} busy={busy}
        error={error} rotating={data.rotating} headingId={headingId} declineRef={decline}
        onAnswer={(choice) => answer(request, choice)} />
    </div>
  );
}
