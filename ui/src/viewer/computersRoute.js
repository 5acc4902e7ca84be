// The Computers page's place in the location hash: "#computers?tab=mine&group=g1" ("all" unwritten).
const TABS = ["all", "mine", "favorites"];

export function readRoute(hash = globalThis.location?.hash ?? "") {
  const [page, query = ""] = String(hash).replace(/^#/, "").split("?");
  if (page !== "computers") return { tab: "all", group: null };
  const p = new URLSearchParams(query);
  const tab = TABS.includes(p.get("tab")) ? p.get("tab") : "all";
  return { tab, group: p.get("group") || null };
}

export function routeHash({ tab = "all", group = null } = {}) {
  const p = new URLSearchParams();
  if (tab !== "all" && TABS.includes(tab)) p.set("tab", tab);
  if (group) p.set("group", group);
  const q = p.toString();
  return q ? `#computers?${q}` : "#computers";
}

export function writeRoute(route) {
  const hash = routeHash(route);
  if (globalThis.location && globalThis.location.hash !== hash) globalThis.history?.replaceState(null, "", hash);
}
