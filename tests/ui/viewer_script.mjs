// The scripted viewer build the session pages' tests share: engine_connect answers view ids v1,
// v2 ... and keeps each try's channel; the screen's own calls answer null.
import assert from "node:assert/strict";
import { mounted } from "./standin.mjs";

export const T0 = new Date("2026-03-02T10:00:00Z");

// The scripted viewer's handlers, for `native()` once the page is open, and the tries they keep.
function viewerHandlers(native, { connect } = {}) {
  const tries = [];
  const handlers = {
    engine_config: () => ({ host: false, viewer: true }),
    engine_connect: (args) => {
      const ch = native().channel(args.onState.__channel__);
      tries.push({ args, send: (m) => ch.send(m) });
      if (connect) return connect(args, tries.length);
      return `v${tries.length}`;
    },
  };
  for (const cmd of ["engine_close", "engine_surface", "engine_overlays", "engine_session_options", "engine_stats",
    "engine_snapshot", "engine_control", "engine_files_save", "engine_files_cancel", "engine_reveal_saved"])
    handlers[cmd] = () => null;
  return { handlers, tries };
}

export function viewer(native, options = {}) {
  const { handlers, tries } = viewerHandlers(() => native, options);
  for (const [cmd, fn] of Object.entries(handlers)) native.handle(cmd, fn);
  return tries;
}

export const progress = (state, extra = {}) => ({ state, path: null, attempt: 1, t_mono_ms: 5, ...extra });

// The engine's handlers are in place before the page loads: the page asks once, as it mounts,
// whether the engine is there.
export async function openHome(pages, options = {}) {
  let opened = null;
  const { handlers, tries } = viewerHandlers(() => opened.native, options);
  opened = await pages.open({ languages: ["en-US"], pausedAt: T0, ...options,
    handlers: { ...options.handlers, ...handlers } });
  await mounted(opened.page, "connect-input");
  return { ...opened, tries };
}

// Moves the page's clock 10 ms at a time until fn() holds.
export async function until(page, fn) {
  for (let i = 0; i < 500; i++) {
    if (await fn()) return;
    await page.clock.runFor(10);
  }
  assert.fail("condition never held");
}
