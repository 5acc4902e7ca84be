// A small W3C WebDriver client for WebKitWebDriver, on node's own fetch: sessions, script,
// elements, their pictures and window handles. No npm package.

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {}

async function call(base, method, path, body, ms = 30_000) {
  let res;
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
  } catch (e) {
    throw new WebDriverError(`${method} ${path}: ${e.name === "TimeoutError" ? `no answer within ${ms / 1000} s` : e.message}`);
  }
  const json = await res.json().catch(() => ({}));
  // Errors come with an error status; a script's own value may well hold an "error" key.
  if (!res.ok) {
    const v = json.value || {};
    throw new WebDriverError(`${method} ${path}: ${v.error || res.status}: ${v.message || ""}`);
  }
  return json.value;
}

// Opens a session on the driver at `base` ("http://127.0.0.1:Q"). A session request hangs rather
// than fails when the program allows no automation or nothing listens at the inspector port, so
// it is bounded.
export async function newSession(base, ms = 15_000) {
  try {
    const value = await call(base, "POST", "/session", { capabilities: {} }, ms);
    return new Session(base, value.sessionId);
  } catch (e) {
    throw new WebDriverError(
      `no WebDriver session within ${ms / 1000} s (${e.message}): either the program does not ` +
        "allow automation (a test build started with ZENTRA_AUTOMATION=1) or nothing listens " +
        "at its WEBKIT_INSPECTOR_SERVER port");
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  cmd(method, path, body, ms) {
    return call(this.base, method, `/session/${this.id}${path}`, body, ms);
  }
  // Runs `script` (a function body) with `args`; its return value.
  exec(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // The same for a body that calls its last argument with the result.
  execAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  async find(css) {
    const v = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return v[ELEMENT];
  }
  async click(css) {
    await this.cmd("POST", `/element/${await this.find(css)}/click`, {});
  }
  async type(css, text) {
    await this.cmd("POST", `/element/${await this.find(css)}/value`, { text });
  }
  // The element's picture as the page draws it: base64 PNG.
  async screenshot(css) {
    return this.cmd("GET", `/element/${await this.find(css)}/screenshot`);
  }
  handles() {
    return this.cmd("GET", "/window/handles");
  }
  switchTo(handle) {
    return this.cmd("POST", "/window", { handle });
  }
  rect() {
    return this.cmd("GET", "/window/rect");
  }
  async close() {
    await call(this.base, "DELETE", `/session/${this.id}`).catch(() => {});
  }
}
