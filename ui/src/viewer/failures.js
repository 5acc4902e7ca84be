// Progress objects the page makes itself, and command errors read as failures.
export function failedFromError(error, attempt, t) {
  const text = typeof error === "string" ? error : String(error?.message ?? error ?? "");
  const detail = {};
  let reason = "service";
  if (text === "not_found") reason = "not_found";
  else if (text === "signed_out") reason = "rejected";
  else if (text === "device-pending") reason = "device_pending";
  else if (text === "account-blocked") reason = "account_blocked";
  else if (text.startsWith("busy:")) {
    reason = "busy";
    if (text.length > 5) detail.busy_with = text.slice(5);
  }
  return made("failed", { reason, ...detail }, attempt, t);
}

export function made(state, detail, attempt, t) {
  const p = { state, path: null, attempt, t_mono_ms: Math.max(0, Math.round(t)) };
  if (detail && Object.keys(detail).length) p.detail = detail;
  return p;
}

// The reason's text of a failure, as the steps display and the card show it.
export function failureText(t, failure) {
  const reason = failure?.reason ?? "timeout";
  const address = failure?.address ?? "";
  switch (reason) {
    case "offline": return t("steps.failed.offline", { address });
    case "rejected": return t("steps.failed.rejected");
    case "host_key_changed": return t("steps.failed.keyChanged");
    case "not_found": return t("steps.failed.notFound", { address });
    case "assistance_code_invalid": return t("steps.failed.assistanceCodeInvalid");
    case "busy": return failure?.busyWith ? t("steps.failed.busyBy", { device: failure.busyWith }) : t("steps.failed.busy");
    case "locked": return t("steps.failed.locked");
    case "device_pending": return t("mine.locked.body");
    case "service": return t("steps.failed.service");
    case "unsupported": return t("steps.failed.unsupported");
    case "pair_gone": return t("steps.failed.pairGone");
    case "account_blocked": return t("steps.failed.accountBlocked");
    default: return t("steps.failed.timeout", { seconds: failure?.timeoutS ?? 10 });
  }
}
