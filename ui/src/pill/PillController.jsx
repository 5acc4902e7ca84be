// The main page's pill controller: shows the pill window while a hosted session runs (with the
// values it shows kept current), hides it afterwards, draws the pill inline when the window cannot
// be had, and ends the session when the pill's End is pressed.
import { useEffect, useRef, useState } from "react";
import { invoke, listen } from "../shell/native.js";
import { engineFacts } from "../shell/probes.js";
import { toast } from "../services/toast.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { Pill } from "./Pill.jsx";

// The pill's data from the host status; none without a session with a visitor and a start.
export function pillData(status) {
  const s = status?.session;
  if (!s || typeof s.viewer_name !== "string" || !s.viewer_name || typeof s.since !== "string") return null;
  const out = {
    name: s.viewer_name,
    device: typeof s.viewer_device === "string" ? s.viewer_device : undefined,
    since: s.since,
    control: Array.isArray(s.perms) && s.perms.includes("input"),
    agent: typeof s.agent === "string" ? s.agent : undefined,
    assistanceId: typeof status.assistance_id === "string" ? status.assistance_id : undefined,
  };
  return JSON.parse(JSON.stringify(out));
}

export function PillController() {
  const t = useT();
  const [inline, setInline] = useState(null);
  const shown = useRef({ text: null, assistanceId: undefined });

  const end = () => {
    invoke("engine_end_session").catch(() => {});
    toast({ title: t("session.ended") });
  };
  const latestEnd = useRef(end);
  latestEnd.current = end;

  useEffect(() => {
    let stop = () => {};
    let gone = false;
    const onStatus = (status) => {
      const data = pillData(status);
      const text = data ? JSON.stringify(data) : null;
      if (text === shown.current.text) return;
      const before = shown.current;
      shown.current = { text, assistanceId: data?.assistanceId };
      if (data) {
        invoke("show_session_pill", { payload: text }).then(
          () => !gone && setInline(null),
          () => {
            console.warn("Halvane: the native session control window failed");
            if (!gone) setInline(data);
          });
      } else {
        setInline(null);
        invoke("hide_session_pill", { assistanceId: before.assistanceId }).catch(() => {});
      }
    };
    engineFacts().then((facts) => {
      if (facts.host && !gone) stop = listen("engine-host", onStatus);
    });
    const stopEnd = listen("pill://end", () => latestEnd.current());
    return () => {
      gone = true;
      stop();
      stopEnd();
    };
  }, []);

  if (!inline) return null;
  return (
    <div className="pill-inline" data-testid="pill-inline">
      <Pill key={inline.since} {...inline} onEnd={() => latestEnd.current()} />
    </div>
  );
}
