// A modal dialog: Escape, the backdrop and the close button all count as dismissing; without
// onDismiss it cannot be dismissed and has no close button.
import { useEffect, useId } from "react";
import { useT } from "../i18n/I18nProvider.jsx";

export function Dialog({ open, title, description, closeLabel, onDismiss, footer, children, testId }) {
  const t = useT();
  const titleId = useId();
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e) => e.key === "Escape" && onDismiss?.();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, onDismiss]);
  if (!open) return null;
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onDismiss?.()}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} data-testid={testId}>
        <h2 id={titleId}>{title}</h2>
        {description && <p className="dialog-description">{description}</p>}
        {children}
        <div className="dialog-footer">
          {footer}
          {onDismiss && (
            <button type="button" onClick={onDismiss} data-testid="dialog-close">
              {closeLabel ?? t("common.close")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
