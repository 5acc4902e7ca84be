// The computer menu's "AI access" check item, shown while agents are supported and on.
import { useT } from "../i18n/I18nProvider.jsx";
import { ai } from "./adapter.js";
import { useAgentStatus, withStatus } from "./useAgentStatus.js";

export function AiAccessItem({ id }) {
  const t = useT();
  const { data: status } = useAgentStatus();
  if (!status?.supported || !status.enabled) return null;
  const on = (status.allowed ?? []).includes(id);
  return (
    <li role="menuitemcheckbox" aria-checked={on}>
      <button type="button" data-testid={`ai-access-${id}`} onClick={() => withStatus(ai.setAccess(id, !on))}>
        {on ? "✓ " : ""}{t("menu.aiAccess")}
      </button>
    </li>
  );
}
