// Applies the saved theme before the first paint, so a dark page never flashes white, and marks
// the small transparent windows, which must be clear from their first frame.
(function () {
  var theme = "system";
  try {
    var saved = JSON.parse(localStorage.getItem("brellix.theme") || "null");
    if (saved === "light" || saved === "dark" || saved === "system") theme = saved;
  } catch (e) {}
  if (theme === "system")
    theme = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  var root = document.documentElement;
  root.setAttribute("data-theme", theme);
  if (window.__BRELLIX_PILL__ !== undefined) root.setAttribute("data-view", "pill");
  else if (window.__BRELLIX_INCOMING__ !== undefined) root.setAttribute("data-view", "incoming");
})();
