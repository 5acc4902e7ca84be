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

function useLease(id) {
  useEffect(() => {
    if (!id) return undefined;
    const renew = () => invoke("assistance_indicator", { id }).catch(() => {});
    renew();
    const timer = setInterval(renew, LEASE_MS);
    return () => clearInterval(timer);
  }, [id]);
}

export default function PillApp({ data: initial }) {
  const [data, setData] = useState(initial ?? {});
  const box = useRef(null);
  useEffect(() => listen("pill://data", (payload) => setData(payload ?? {})), []);
  useLease(typeof data.assistanceId === "string" ? data.assistanceId : null);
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
