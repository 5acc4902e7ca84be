// When the update provider checks, what it does with an offer, and how far a download has come.
export const CHECK_EVERY_MS = 30 * 60_000;
export const RECHECK_VISIBLE_MS = 10 * 60_000;

// Phases: "off" (no in-app updates), "idle", "checking", "available", "downloading", "ready",
// "installing". A check never runs over a download, an archive ready to install or another check.
export const mayCheck = (phase) => phase === "idle" || phase === "available";

// On becoming visible again the window checks only when the last check is old enough.
export const dueOnVisible = (lastCheckAt, now) =>
  lastCheckAt === null || now - lastCheckAt >= RECHECK_VISIBLE_MS;

// An offer is fetched at once when the user lets updates download or when it is mandatory.
export const downloadsAtOnce = (offer, autoUpdate) => autoUpdate || offer.mandatory === true;

// Whole percent of the download, or null while neither the reply nor the offer gives a size.
export function percent(progress, offer) {
  const total = progress?.total || offer?.size_bytes || 0;
  if (!total) return null;
  return Math.min(100, Math.floor(((progress?.received ?? 0) * 100) / total));
}
