// Small pieces the account screens share: times with their tooltip, platform lines, icons.
import { useT } from "../i18n/I18nProvider.jsx";
import { useFormat } from "../i18n/format.js";
import { platformIcon, platformName } from "./logic.js";

const ICONS = { laptop: "💻", desktop: "🖥", phone: "📱", device: "🖥", key: "🔑", warning: "⚠", update: "⬇",
  maintenance: "🛠", shield: "🛡" };

export function Icon({ name, tone = "neutral" }) {
  return <span className={`round-icon tone-${tone}`} aria-hidden="true">{ICONS[name] ?? ICONS.shield}</span>;
}

export function Ago({ at, now }) {
  const f = useFormat();
  const ms = Date.parse(at);
  if (!Number.isFinite(ms)) return null;
  return <time dateTime={at} title={f.dateTime(ms)}>{f.timeAgo(ms, now)}</time>;
}

// A message with a relative time in it, the absolute time as its tooltip.
export function TimeText({ id, arg, at, now }) {
  const t = useT();
  const f = useFormat();
  const ms = Date.parse(at);
  if (!Number.isFinite(ms)) return null;
  return <span title={f.dateTime(ms)}>{t(id, { [arg]: f.timeAgo(ms, now) })}</span>;
}

export const PlatformIcon = ({ platform, pending }) => <Icon name={platformIcon(platform)} tone={pending ? "warning" : "neutral"} />;

export function usePlatformName() {
  const t = useT();
  return (platform) => t(platformName(platform));
}

// A confirmation dialog whose cancel button takes the focus first.
export function Confirm({ title, body, ok, danger, onOk, onCancel, testId }) {
  const t = useT();
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="dialog" role="alertdialog" aria-modal="true" aria-label={title} data-testid={testId}
        onKeyDown={(e) => e.key === "Escape" && onCancel()}>
        <h2>{title}</h2>
        <p className="dialog-description">{body}</p>
        <div className="dialog-footer">
          <button type="button" autoFocus onClick={onCancel} data-testid="confirm-cancel">{t("common.cancel")}</button>
          <button type="button" className={danger ? "danger" : "primary"} onClick={onOk} data-testid="confirm-ok">{ok}</button>
        </div>
      </div>
    </div>
  );
}
