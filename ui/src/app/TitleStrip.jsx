// The title strip drawn on Linux and Windows inside the shell: drag to move, double-click to
// maximize, and the three window buttons.
import { inShell, invoke } from "../shell/native.js";
import { log } from "../shell/helpers.js";
import { useT } from "../i18n/I18nProvider.jsx";

export const drawsWindowButtons = (platform = navigator.platform ?? "") =>
  inShell() && /^(Linux|Win)/.test(platform);

function button(action) {
  invoke("window_button", { action }).catch((error) => log(`window button ${action} failed: ${error}`));
}

export function TitleStrip() {
  const t = useT();
  if (!drawsWindowButtons()) return null;
  const onMouseDown = (e) => {
    if (e.button !== 0 || e.detail > 1 || e.target.closest("button")) return;
    invoke("plugin:window|start_dragging").catch((error) => log(`window drag failed: ${error}`));
  };
  const onDoubleClick = (e) => {
    if (!e.target.closest("button")) button("maximize");
  };
  return (
    <div className="title-strip" data-testid="title-strip" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <div className="title-buttons">
        {[["minimize", "window.minimize", "–"], ["maximize", "window.maximize", "□"], ["close", "window.close", "×"]]
          .map(([action, id, mark]) => (
            <button key={action} type="button" aria-label={t(id)} title={t(id)}
              data-testid={`window-${action}`} onClick={() => button(action)}>{mark}</button>
          ))}
      </div>
    </div>
  );
}
