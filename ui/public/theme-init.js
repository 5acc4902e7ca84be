// Applies the saved theme before the first paint, so a dark page never flashes white.
(function () {
  var theme = "system";
  try {
    var saved = JSON.parse(localStorage.getItem("brellix.theme") || "null");
    if (saved === "light" || saved === "dark") theme = saved;
  } catch (e) {}
  if (theme === "system")
    theme = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  document.documentElement.dataset.theme = theme;
})();
