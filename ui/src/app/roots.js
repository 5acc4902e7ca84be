// Which root a page renders, from its window's init global and its address.
export function chooseRoot(w = window, search = w.location?.search ?? "") {
  if (w.__BRELLIX_OLD_ENGINE__ || !w.document?.getElementById("root")) return null;
  if (w.__BRELLIX_PILL__ !== undefined) return "pill";
  if (w.__BRELLIX_INCOMING__ !== undefined) return "incoming";
  if (new URLSearchParams(search).get("edition") === "agent") return "agent";
  return "main";
}
