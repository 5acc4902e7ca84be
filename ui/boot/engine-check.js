// Refuses to start the UI on a web engine too old for it: the page becomes a card saying what to
// do. Classic ES5, so that the oldest engine can still run it; the build writes its catalog in.
(function () {
  "use strict";
  var config = /*HALVANE_ENGINE_CONFIG*/ null;
  var w = window;
  var d = document;
  if (!config || w.__BRELLIX_PILL__ !== undefined || w.__BRELLIX_INCOMING__ !== undefined) return;

  var DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/";
  var nav = w.navigator || {};
  var ua = String(nav.userAgent || "");
  var chrome = /Chrome\/(\d+)/.exec(ua);

  function supports(property, value) {
    try {
      return !!(w.CSS && typeof w.CSS.supports === "function" && w.CSS.supports(property, value));
    } catch (e) {
      return false;
    }
  }

  var fresh =
    (!chrome || parseInt(chrome[1], 10) >= 111) &&
    !!(w.CSS && typeof w.CSS.supports === "function") &&
    typeof w.CSSLayerBlockRule !== "undefined" &&
    supports("color", "oklch(0.5 0.1 260)") &&
    supports("color", "color-mix(in srgb, red, blue)");
  if (fresh) return;
  w.__BRELLIX_OLD_ENGINE__ = true;

  function primary(tag) {
    return String(tag).split("-")[0].toLowerCase();
  }
  function known(lang) {
    return lang === "ru" || lang === "en" || lang === "zh";
  }
  function chooseLanguage() {
    try {
      var stored = JSON.parse(w.localStorage.getItem("brellix.locale"));
      if (known(stored)) return stored;
    } catch (e) {}
    var list = w.__HALVANE_LANGUAGES__ || nav.languages || [nav.language];
    for (var i = 0; list && i < list.length; i++) if (list[i] && known(primary(list[i]))) return primary(list[i]);
    return "en";
  }

  var lang = chooseLanguage();
  var texts = config.texts[lang] || config.texts.en;
  var edge = /Edg\/([\d.]+)/.exec(ua);
  var values = { version: edge ? edge[1] : chrome ? chrome[1] : "", minimum: config.minimum };
  function text(id) {
    return String(texts[id] || id).replace(/\{(\w+)\}/g, function (all, name) {
      return values.hasOwnProperty(name) ? values[name] : all;
    });
  }

  var windows = /^Win/.test(String(nav.platform || "")) || /Windows/.test(ua);
  var dark = d.documentElement.getAttribute("data-theme") === "dark";
  var c = dark
    ? { text: "#F1F3F5", muted: "#AEB4BE", line: "#3A3F48", page: "#121418", card: "#1C1F25" }
    : { text: "#16181D", muted: "#3C4049", line: "#D5D9E0", page: "#ECEEF2", card: "#FFFFFF" };
  var ipc = w.__HALVANE_IPC__;

  function el(tag, style, content) {
    var e = d.createElement(tag);
    e.setAttribute("style", style);
    if (content !== undefined) e.textContent = content;
    return e;
  }

  d.documentElement.setAttribute("lang", lang === "zh" ? "zh-CN" : lang);
  d.title = text("app.name");
  var root = d.getElementById("root");
  if (root && root.parentNode) root.parentNode.removeChild(root);
  var body = d.body;
  body.setAttribute("style", "margin:0;min-height:100vh;display:flex;align-items:center;" +
    "justify-content:center;font-family:system-ui,sans-serif;background:" + c.page + ";color:" + c.text);

  var strip = el("div", "position:fixed;top:0;left:0;right:0;height:40px");
  strip.setAttribute("data-testid", "engine-drag");
  if (ipc) strip.addEventListener("mousedown", function () {
    ipc.invoke("plugin:window|start_dragging")["catch"](function () {});
  });
  body.appendChild(strip);

  var card = el("div", "box-sizing:border-box;max-width:480px;margin:24px;padding:28px;border-radius:14px;" +
    "border:1px solid " + c.line + ";background:" + c.card);
  card.setAttribute("data-testid", "engine-card");
  card.appendChild(el("h1", "margin:0 0 12px;font-size:20px", text(windows ? "engine.title" : "engine.otherTitle")));
  card.appendChild(el("p", "margin:0 0 12px;line-height:1.45;color:" + c.muted,
    text(windows ? "engine.text" : "engine.otherText")));
  if (windows) {
    if (values.version) card.appendChild(el("p", "margin:0 0 12px;color:" + c.muted, text("engine.version")));
    card.appendChild(el("p", "margin:0 0 16px;color:" + c.muted, text("engine.steps")));
    var link = el("a", "display:inline-block;padding:9px 16px;border-radius:8px;background:#2563EB;" +
      "color:#FFFFFF;text-decoration:none", text("engine.download"));
    link.setAttribute("href", DOWNLOAD);
    link.setAttribute("target", "_blank");
    if (ipc) link.addEventListener("click", function (e) {
      e.preventDefault();
      ipc.invoke("plugin:opener|open_url", { url: DOWNLOAD })["catch"](function () {});
    });
    card.appendChild(link);
    card.appendChild(el("p", "margin:12px 0 0;user-select:text;-webkit-user-select:text;font-size:12px;" +
      "word-break:break-all;color:" + c.muted, DOWNLOAD));
  }
  var quit = el("button", "display:block;margin-top:20px;padding:8px 16px;border-radius:8px;font:inherit;" +
    "border:1px solid " + c.line + ";background:transparent;color:" + c.text, text("engine.quit"));
  quit.setAttribute("type", "button");
  quit.addEventListener("click", function () {
    if (ipc) ipc.invoke("quit_app")["catch"](function () {});
    else w.close();
  });
  card.appendChild(quit);
  body.appendChild(card);
})();
