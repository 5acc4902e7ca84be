// A remote tab's agent indicators: the toolbar banner with its take-control / give-back button,
// and the tab strip's badge while an agent works unpaused.
import { useT } from "../i18n/I18nProvider.jsx";
import { BrandIcon } from "./BrandIcon.jsx";
import { brandOf, displayName } from "./brands.js";

// The banner's text for a tab: who waits, or what the agent does.
export function agentLine(t, x) {
  if (x.agentPaused === "owner") return t("ai.paused");
  if (x.agentPaused === "host") return t("ai.pausedByHost");
  return x.agentAction || t("ai.status", { agent: displayName(x.agent) });
}

export function AgentBanner({ x, onTakeControl, onGiveBack }) {
  const t = useT();
  if (!x.agent) return null;
  const owner = x.agentPaused === "owner";
  return (
    <div role="status" className={`ai-banner${x.agentPaused ? "" : " ai-shimmer"}`} data-testid="ai-banner"
      data-paused={x.agentPaused ?? ""}>
      <BrandIcon name={x.agent} />
      <span>{agentLine(t, x)}</span>
      <button type="button" data-testid="ai-banner-button" onClick={owner ? onGiveBack : onTakeControl}>
        {t(owner ? "ai.giveBack" : "ai.stop")}
      </button>
    </div>
  );
}

export function AgentBadge({ x }) {
  const t = useT();
  if (!x.agent || x.agentPaused) return null;
  return (
    <span className="ai-badge" data-testid="tab-ai-badge" data-brand={brandOf(x.agent)?.id ?? "none"}>
      <BrandIcon name={x.agent} />
      <span className="sr-only">{t("ai.tab")}</span>
    </span>
  );
}

// The tab's tooltip while an agent works in it.
export function agentTitle(t, x, parts) {
  if (!x.agent || x.agentPaused) return parts.join(" · ");
  return [parts[0], t("ai.status", { agent: displayName(x.agent) }), ...parts.slice(1)].join(" · ");
}
