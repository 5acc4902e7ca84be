// The update provider and the service banners against a scripted native side, on the page's
// virtual clock: when the provider checks, what it does with an offer, the version button, the
// updates section, the mandatory banner, the maintenance and unreachable banners, and the notes.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const T0 = new Date("2026-03-01T10:00:00Z");
const MIN = 60_000;
const OFFER = { version: "1.0.60", notes_url: "", size_bytes: 1000, mandatory: false };

// A page whose checks answer `answers.check` (a value or a function of the channel) and whose
// download waits until the test finishes it.
async function openUpdates({ check = null, storage = {}, config = true, languages = ["en-US"], handlers = {} } = {}) {
  const state = { check, finish: null, fail: null, progress: null };
  const opened = await pages.open({ languages, storage, clock: { time: T0 }, handlers: {
    updater_config: () => config,
    updater_check: ({ channel }) => (typeof state.check === "function" ? state.check(channel) : state.check),
    updater_download: ({ onProgress }) => {
      state.progress = opened.native.channel(onProgress.__channel__);
      return new Promise((resolve, reject) => Object.assign(state, { finish: resolve, fail: reject }));
    },
    // A successful install restarts the application: the page hears nothing back.
    updater_install: () => new Promise(() => {}),
    ...handlers,
  } });
  await opened.page.getByTestId("layout").waitFor();
  return { ...opened, state };
}

// Lets what the page started reach the stand-in.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 10)));

async function becomeVisibleAgain(page) {
  for (const s of ["hidden", "visible"])
    await page.evaluate((v) => {
      Object.defineProperty(document, "visibilityState", { value: v, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    }, s);
  await settle(page);
}

describe("the update provider", () => {
  it("checks at start, every 30 minutes and on becoming visible after 10, never while downloading or ready", async () => {
    const { page, native, state } = await openUpdates();
    assert.deepEqual(await native.waitForCall("updater_check"), { channel: "beta" });
    const checks = () => native.calls("updater_check").length;
    await page.clock.runFor(29 * MIN);
    await settle(page);
    assert.equal(checks(), 1);
    await page.clock.runFor(MIN + 1000);
    await settle(page);
    assert.equal(checks(), 2);
    await page.clock.runFor(5 * MIN);
    await becomeVisibleAgain(page);
    assert.equal(checks(), 2, "visible again 5 minutes after a check");
    await page.clock.runFor(5 * MIN);
    await becomeVisibleAgain(page);
    assert.equal(checks(), 3, "visible again 10 minutes after a check");

    // The next check finds an offer, which downloads at once: the button follows the progress,
    // taking the offer's size while the reply has no length.
    state.check = OFFER;
    await page.clock.runFor(20 * MIN + 1000);
    await native.waitForCall("updater_download");
    assert.equal(checks(), 4);
    await state.progress.send({ received: 250, total: 0 });
    await page.getByTestId("version-button").getByText("Downloading: 25%").waitFor();
    await state.progress.send({ received: 500, total: 2000 });
    await page.getByTestId("version-button").getByText("Downloading: 25%").waitFor();
    await state.progress.send({ received: 1500, total: 2000 });
    await page.getByTestId("version-button").getByText("Downloading: 75%").waitFor();
    await page.clock.runFor(31 * MIN);
    await settle(page);
    assert.equal(checks(), 4, "no check during the download");
    state.finish(null);
    await page.getByTestId("version-button").getByText("Restart to update").waitFor();
    await page.clock.runFor(31 * MIN);
    await becomeVisibleAgain(page);
    assert.equal(checks(), 4, "no check with an archive ready");

    // The button opens the updates section, whose restart installs.
    await page.getByTestId("version-button").click();
    await page.getByTestId("settings-updates").getByText("Version 1.0.60 is ready. Restart Halvane to install it.").waitFor();
    await page.getByTestId("updates-restart").click();
    await native.waitForCall("updater_install");
    await page.getByTestId("updates-state").getByText("Installing the update…").waitFor();
    assert.equal(native.calls("updater_download").length, 1);
  });

  it("with automatic download off, offers the version on the stable channel and downloads on request", async () => {
    const { page, native, state } = await openUpdates({ check: OFFER,
      storage: { "brellix.auto-update": "false", "brellix.update-channel": '"stable"' } });
    assert.deepEqual(await native.waitForCall("updater_check"), { channel: "stable" });
    await page.getByTestId("version-button").getByText("Update to 1.0.60").click();
    await page.getByTestId("updates-state").getByText("Version 1.0.60 is available").waitFor();
    assert.equal(native.calls("updater_download").length, 0);
    assert.equal(await page.getByTestId("banner-update-mandatory").count(), 0);
    await page.getByTestId("updates-download").click();
    await native.waitForCall("updater_download");
    await page.getByTestId("updates-state").getByText("Downloading version 1.0.60: 0%").waitFor();
    // A failed download says so and offers the download again.
    state.fail("Download request failed with status: 503 Service Unavailable");
    await page.getByTestId("updates-error").getByText("Couldn’t download the update").waitFor();
    await page.getByTestId("updates-download").waitFor();
    assert.equal(await page.getByText("503").count(), 0, "the command's text is not shown");
    // The channel is a setting of this section.
    await page.getByTestId("setting-update-channel").selectOption("beta");
    assert.equal(await page.evaluate(() => localStorage.getItem("brellix.update-channel")), '"beta"');
  });

  it("downloads a mandatory version at once, tells the system once, and its banner cannot be closed", async () => {
    const mandatory = { ...OFFER, version: "1.0.61", mandatory: true, size_bytes: 0 };
    const { page, native, state } = await openUpdates({ check: mandatory, storage: { "brellix.auto-update": "false" },
      handlers: { "plugin:notification|notify": () => null } });
    await native.waitForCall("updater_download");
    const banner = page.getByTestId("banner-update-mandatory");
    await banner.getByText("Update required").waitFor();
    await banner.getByText("Downloading…").waitFor();
    assert.equal(await banner.getByRole("button").count(), 0);
    assert.deepEqual(await native.waitForCall("plugin:notification|notify"),
      { title: "Halvane needs updating to version 1.0.61" });
    state.fail("network");
    await banner.getByTestId("mandatory-download").waitFor();
    // The next check finds the same version: no second notification.
    await page.clock.runFor(30 * MIN + 1000);
    await native.waitForCall("updater_check", () => native.calls("updater_check").length === 2);
    await settle(page);
    assert.equal(native.calls("plugin:notification|notify").length, 1);
    assert.equal(native.calls("updater_download").length, 2);
    state.finish(null);
    await banner.getByTestId("mandatory-restart").click();
    await native.waitForCall("updater_install");
  });

  it("a failed install says so and offers the download again", async () => {
    const { page, native, state } = await openUpdates({ check: OFFER,
      handlers: { updater_install: () => Promise.reject("the archive holds an entry that is not a file or a folder") } });
    await native.waitForCall("updater_download");
    state.finish(null);
    await page.getByTestId("version-button").click();
    await page.getByTestId("updates-restart").click();
    await page.getByTestId("updates-error").getByText("Couldn’t install the update. Download it again.").waitFor();
    await page.getByTestId("updates-download").waitFor();
    await page.getByTestId("version-button").getByText("Update to 1.0.60").waitFor();
  });

  for (const [name, config, text] of [
    ["off in this build", false, "This build of Halvane does not update itself"],
    ["managed by the system", "native-os-repository", "Halvane is updated through your system’s package manager"],
  ]) {
    it(`checks nothing when updates are ${name}`, async () => {
      const { page, native } = await openUpdates({ config, check: OFFER });
      await native.waitForCall("updater_config");
      await page.getByTestId("version-label").getByText("Version 1.0.59").waitFor();
      await native.emit("menu://settings");
      await page.getByTestId("updates-off").getByText(text).waitFor();
      assert.equal(await page.getByTestId("setting-auto-update").count(), 0);
      await page.clock.runFor(31 * MIN);
      await settle(page);
      assert.deepEqual(native.calls("updater_check"), []);
    });
  }

  it("a failed check says so in the section until a check answers", async () => {
    let failing = true;
    const { page, native } = await openUpdates({ check: () => (failing ? Promise.reject("network") : null) });
    await native.waitForCall("updater_check");
    await native.emit("menu://settings");
    await page.getByTestId("updates-error").getByText("Couldn’t check for updates. We’ll try again later.").waitFor();
    assert.equal(await page.getByTestId("updates-state").count(), 0, "no claim of the latest version");
    await page.getByTestId("version-label").getByText("Version 1.0.59").waitFor();
    failing = false;
    await page.clock.runFor(30 * MIN + 1000);
    await page.getByTestId("updates-state").getByText("You have the latest version").waitFor();
    assert.equal(await page.getByTestId("updates-error").count(), 0);
  });
});

// The status page side: the stand-in answers each poll from `replies` (a value, or a function
// that throws for a missed poll).
async function openStatus({ replies, languages = ["en-US"], handlers = {}, storage = {} }) {
  const opened = await pages.open({ languages, storage, clock: { time: T0 }, handlers: {
    status_config: () => true,
    service_status: () => {
      const next = replies.length > 1 ? replies.shift() : replies[0];
      return typeof next === "function" ? next() : next;
    },
    ...handlers,
  } });
  await opened.page.getByTestId("layout").waitFor();
  return opened;
}

const missed = () => Promise.reject("network");
const polls = (native) => native.calls("service_status").length;
async function nextPoll(page, native) {
  const before = polls(native);
  await page.clock.runFor(MIN);
  await native.waitForCall("service_status", () => polls(native) > before);
  await settle(page);
}

describe("the service banners", () => {
  it("scheduled maintenance within a day, closed for its start; then active, in the page's language or Russian", async () => {
    const soon = new Date(+T0 + 2 * 3_600_000).toISOString();
    const replies = [
      { maintenance: { state: "scheduled", starts_at: soon, message: { ru: "Плановые работы", en: "Planned works" } } },
      { maintenance: { state: "scheduled", starts_at: soon, message: { en: "Planned works" } } },
      { maintenance: { state: "active", ends_at: soon, message: { ru: "Работы на сервере" } } },
    ];
    const { page, native } = await openStatus({ replies });
    const scheduled = page.getByTestId("banner-maintenance-scheduled");
    await scheduled.getByText("Planned works").waitFor();
    assert.match(await scheduled.textContent(), /Maintenance is planned for/);
    await scheduled.getByTestId("maintenance-dismiss").click();
    await scheduled.waitFor({ state: "detached" });
    await nextPoll(page, native);
    assert.equal(await scheduled.count(), 0);
    await nextPoll(page, native);
    const active = page.getByTestId("banner-maintenance-active");
    await active.getByText("Работы на сервере").waitFor();
    assert.equal(await active.getByRole("button").count(), 0);
    assert.match(await active.textContent(), /Expected to end/);
  });

  it("warns after two missed polls in a row unless offline or in maintenance, and keeps the last document", async () => {
    const none = { maintenance: { state: "none" } };
    const active = { maintenance: { state: "active", message: { en: "Works" } } };
    const replies = [none, missed, missed, none, missed, missed, active, missed, missed, missed];
    const { page, native, context } = await openStatus({ replies });
    const warning = page.getByTestId("banner-server-unreachable");
    await native.waitForCall("service_status");
    await nextPoll(page, native);
    assert.equal(await warning.count(), 0, "one miss");
    await nextPoll(page, native);
    await warning.getByText("Can’t reach the Halvane server").waitFor();
    await nextPoll(page, native);
    await warning.waitFor({ state: "detached" });
    await nextPoll(page, native);
    await context.setOffline(true);
    await nextPoll(page, native);
    assert.equal(await warning.count(), 0, "offline");
    await context.setOffline(false);
    await warning.waitFor();
    await nextPoll(page, native);
    await page.getByTestId("banner-maintenance-active").getByText("Works").waitFor();
    await nextPoll(page, native);
    await nextPoll(page, native);
    await nextPoll(page, native);
    assert.equal(await warning.count(), 0, "misses during maintenance");
    await page.getByTestId("banner-maintenance-active").waitFor();
  });
});

describe("what's new", () => {
  const NOTES = { version: "1.0.59", items: [{ title: "Faster start", body: "The window opens sooner." }] };

  it("after an update the notice leads to the notes, unfolded, in the page's language", async () => {
    const { page, native } = await openStatus({ replies: [{ maintenance: { state: "none" } }],
      storage: { "brellix.seen-version": '"1.0.58"' },
      handlers: { release_notes: ({ lang }) => (lang === "en" ? NOTES : null) } });
    const notice = page.getByTestId("toast");
    await notice.getByText("Halvane was updated to version 1.0.59").waitFor();
    await notice.getByRole("button", { name: "What’s new" }).click();
    const notes = page.getByTestId("whats-new");
    await notes.getByText("The window opens sooner.").waitFor();
    assert.equal(await notes.evaluate((d) => d.open), true);
    assert.deepEqual(native.calls("release_notes").at(-1), { lang: "en" });
  });

  it("is folded on the section, and absent when the service has none", async () => {
    for (const [languages, want] of [[["en-US"], true], [["zh-CN"], false]]) {
      const { page, native } = await openStatus({ languages, replies: [{ maintenance: { state: "none" } }],
        handlers: { release_notes: ({ lang }) => (lang === "en" ? NOTES : null) } });
      await native.waitForCall("set_shell_texts");
      await native.emit("menu://settings");
      await page.getByTestId("settings-updates").waitFor();
      await native.waitForCall("release_notes");
      await settle(page);
      assert.equal(await page.getByTestId("whats-new").count(), want ? 1 : 0, languages[0]);
      if (want) assert.equal(await page.getByTestId("whats-new").evaluate((d) => d.open), false);
    }
  });
});

describe("screenshots", () => {
  const dir = process.env.HALVANE_UI_SHOTS ?? join(process.cwd(), "ui-shots");
  mkdirSync(dir, { recursive: true });
  for (const [lang, languages] of [["ru", ["ru-RU"]], ["en", ["en-US"]], ["zh", ["zh-CN"]]]) {
    it(`a mandatory update and maintenance in ${lang}`, async () => {
      const { page, native, state } = await openUpdates({ languages,
        check: { ...OFFER, mandatory: true }, handlers: {
          "plugin:notification|notify": () => null, status_config: () => true,
          service_status: () => ({ maintenance: { state: "active", message: { ru: "Обновляем сервер", en: "Updating the server" } } }),
        } });
      await native.waitForCall("updater_download");
      state.finish(null);
      await page.getByTestId("mandatory-restart").waitFor();
      await page.getByTestId("banner-maintenance-active").waitFor();
      await page.getByTestId("version-button").click();
      await page.getByTestId("settings-updates").waitFor();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(dir, `updates-${lang}.png`) });
    });
  }
});
