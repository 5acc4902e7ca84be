// The UI benchmark's baseline: one component, built with the UI's own Vite configuration.
import { createRoot } from "react-dom/client";

createRoot(document.getElementById("root")).render(
  <h1 style={{ margin: 0, padding: 40, fontFamily: "sans-serif", background: "#ECEEF2", height: "100vh" }}>
    Halvane
  </h1>,
);
