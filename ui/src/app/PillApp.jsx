// The pill window's page: the pill with the data the native side sends, the lease that tells
// remote help the pill is on screen, the window's width as the pill unfolds, and the pill as the
// window's click region.
import { useEffect, useRef, useState } from "react";
import { invoke, listen } from "../shell/native.js";
import { Pill } from "../pill/Pill.jsx";
import { elementRegion, useClickRegion } from "../shell/regionReporter.js";

const LEASE_MS = 2000;
const WIDTH_WAIT_MS = 400;

function waitForWidth(width) {
  const start = performance.now();
  return new Promise((resolve) => {
    const check = () => {
      if (window.innerWidth >= width - 1 || performance.now() - start >= WIDTH_WAIT_MS) resolve();
      else requestAnimationFrame(check);
    };
    check();
  });
}

async function resize(open) {
  let answer;
  try {
    answer = await invoke("pill_resize", { open });
  } catch {
    answer = { anchor: "centre", width: window.innerWidth, dotInset: 16 };
  }
  document.documentElement.style.setProperty("--pill-dot-inset", `${answer.dotInset}px`);
  if (open) await waitForWidth(answer.width);
  return answer.anchor;
}

const leaseId = (data) => (typeof data?.assistanceId === "string" ? data.assistanceId : null);

// The page may load hidden, well before it shows: renewals are refused until the window is
// visible, so it renews at once when it shows rather than waiting for the next beat. `current`
// holds the newest data's id, set as the data arrives, before the render that follows.
function useLease(id, current) {
  useEffect(() => {
    if (!id) return undefined;
    const renew = () => invoke("assistance_indicator", { id }).catch(() => {});
    renew();
    const timer = setInterval(renew, LEASE_MS);
    return () => clearInterval(timer);
  }, [id]);
  useEffect(() => listen("control://visible", () => {
    const shown = current.current;
    if (shown) invoke("assistance_indicator", { id: shown }).catch(() => {});
  }), [current]);
}

export default function PillApp({ data: initial }) {
  const [data, setData] = useState(initial ?? {});
  const id = useRef(leaseId(initial));
  const box = useRef(null);
  useEffect(() => listen("pill://data", (payload) => {
    id.current = leaseId(payload);
    setData(payload ?? {});
  }), []);
  useLease(leaseId(data), id);
  useClickRegion(box, { command: "pill_input_region", subtree: true,
    measure: () => elementRegion(box.current?.querySelector("[data-testid=pill]")) });
  return (
    <div className="pill-root" data-testid="pill-root" ref={box}>
      <Pill key={String(data.since)} name={data.name} device={data.device} since={data.since} control={data.control}
        connecting={data.connecting} agent={data.agent} framed
        onEnd={() => invoke("plugin:event|emit_to", { target: "main", event: "pill://end", payload: null }).catch(() => {})}
        beforeUnfold={() => resize(true)}
        afterFold={() => resize(false)}
        onDrag={() => invoke("plugin:window|start_dragging").catch(() => {})} />
    </div>
  );
}
