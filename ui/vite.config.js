// The UI build: one page for every window, scripts with content tags in their names.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import halvaneCatalogs from "./i18n-plugin.mjs";

export default defineConfig({
  plugins: [react(), halvaneCatalogs()],
  base: "/",
  build: {
    outDir: process.env.HALVANE_UI_OUT || "dist",
    emptyOutDir: true,
    // The assets are served from the executable: one request per file costs nothing, and a
    // data: URL would need its own policy source.
    assetsInlineLimit: 0,
    // The policy lists every script's hash; a module-preload shim would be one more script.
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      output: {
        // The catalogs change with every text and the libraries seldom: apart, each keeps its tag.
        codeSplitting: {
          groups: [
            { name: "catalogs", test: /halvane-catalogs|\/src\/i18n\/runtime\.js/ },
            { name: "vendor", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ },
          ],
        },
      },
    },
  },
  test: {
    environment: "node",
    // Worker threads sharing one module graph: the tables are plain functions over plain objects,
    // and a fresh process and graph per file tripled the run's CPU time.
    pool: "threads",
    isolate: false,
    include: ["shell/**/*.test.js", "boot/**/*.test.js", "src/**/*.test.{js,jsx}", "*.test.mjs"],
  },
});
