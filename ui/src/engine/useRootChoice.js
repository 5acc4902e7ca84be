// Which page a signed-out main window shows: the help page when the user chose it or a help code
// is under way (it survives a reload), else the sign-in screen, with the host stopped so that a
// signed-out program takes no connections.
import { useEffect, useState } from "react";
import { invoke } from "../shell/native.js";
import { setGuestEntry } from "../auth/Canvas.jsx";

const UNDER_WAY = (status) => typeof status?.state === "string" && status.state !== "ended" && status.state !== "idle";

// "help", "sign-in", or null while it is not known yet.
export function useSignedOutRoot(signedOut) {
  const [choice, setChoice] = useState(null);
  useEffect(() => {
    setGuestEntry(() => setChoice("help"));
    return () => setGuestEntry(null);
  }, []);
  useEffect(() => {
    if (!signedOut) return undefined;
    let live = true;
    invoke("assistance_status").then((s) => UNDER_WAY(s), () => false)
      .then((underWay) => live && setChoice((c) => c ?? (underWay ? "help" : "sign-in")));
    return () => (live = false);
  }, [signedOut]);
  useEffect(() => {
    if (signedOut && choice === "sign-in") invoke("engine_host_stop").catch(() => {});
  }, [signedOut, choice]);
  return { choice, leaveHelp: () => setChoice("sign-in") };
}
