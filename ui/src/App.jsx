// The application's root: which window this page is in, and the native side's version.
import { useEffect, useState } from "react";
import { invoke } from "./shell/ipc.js";

export function windowKind(globals = window) {
  if (globals.__BRELLIX_INCOMING__ !== undefined) return "incoming";
  if (globals.__BRELLIX_PILL__ !== undefined) return "pill";
  return "main";
}

export function App() {
  const [version, setVersion] = useState(null);
  useEffect(() => {
    invoke("plugin:app|version").then(setVersion, () => setVersion(null));
  }, []);
  return (
    <main className="shell" data-window={windowKind()}>
      <h1>Halvane</h1>
      {version && <p className="version">{version}</p>}
    </main>
  );
}
