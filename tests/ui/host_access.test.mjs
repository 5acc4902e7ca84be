// The access section and the unattended dialog against a scripted native side: the switches show
// the host status rather than the click, an event heard while the status is fetched is not undone
// by the fetch, and the dialog's checks, kept text and the host's refusal.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });

const STATUS = { address: "123456789", address_mode: "rotating", address_rotates_at: null, online: true,
  region: null, rtt_ms: null, incoming_mode: "on-request", accept_requests: true, allow_agents: true,
  permissions: { screen_recording: true, accessibility: true } };

async function openAccess({ start = async () => STATUS, handlers = {} } = {}) {
  const opened = await pages.open({ languages: ["en-US"], handlers: {
    engine_config: () => ({ host: true, viewer: true }),
    engine_host_start: start,
    ...handlers,
  } });
  // The menu is heard once the window has mounted, which its first texts show.
  await opened.native.waitForCall("set_shell_texts");
  await opened.native.emit("menu://settings");
  await opened.page.getByTestId("settings-access").waitFor();
  return opened;
}

describe("access section", () => {
  it("switches follow the status, not the click", async () => {
    const { page, native } = await openAccess({ handlers: { engine_set_accept: () => null } });
    const requests = page.getByTestId("settings-requests");
    await page.waitForFunction(() => document.querySelector('[data-testid="settings-requests"]')?.checked === true);
    await requests.click();
    assert.deepEqual(await native.waitForCall("engine_set_accept"), { on: false });
    assert.equal(await requests.isChecked(), true);
    await native.emit("engine-host", { accept_requests: false });
    await page.waitForFunction(() => document.querySelector('[data-testid="settings-requests"]')?.checked === false);
    await page.getByText("Requests are turned off: nobody can ask to connect.").waitFor();
  });

  it("keeps an event heard while the status is being fetched", async () => {
    let answer;
    const { page, native } = await openAccess({ start: () => new Promise((r) => (answer = r)) });
    await native.waitForCall("engine_host_start");
    await native.emit("engine-host", { accept_requests: false });
    answer(STATUS);
    await page.getByTestId("settings-requests").waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="settings-requests"]')?.checked === false);
  });
});

describe("unattended dialog", () => {
  it("checks only after the first submit and keeps the text the host refused", async () => {
    const { page, native } = await openAccess({ handlers: {
      engine_set_unattended: ({ password }) => {
        if ([...password].length < 12) throw "too short";
        return null;
      },
    } });
    await page.getByTestId("settings-unattended").click();
    const dialog = page.getByTestId("unattended-dialog");
    await dialog.waitFor();
    await page.getByTestId("unattended-password").fill("short");
    assert.equal(await page.getByTestId("unattended-check").count(), 0);
    await page.getByTestId("unattended-submit").click();
    await page.getByText("The password is shorter than 12 characters.").waitFor();
    assert.equal(native.calls("engine_set_unattended").length, 0);

    // Six characters outside the Basic Multilingual Plane pass the dialog; the host refuses them.
    const six = "😀🎉🚀🌍🎵🍀";
    await page.getByTestId("unattended-password").fill(six);
    await page.getByTestId("unattended-repeat").fill("different one");
    await page.getByText("The passwords do not match.").waitFor();
    await page.getByTestId("unattended-repeat").fill(six);
    await page.getByTestId("unattended-submit").click();
    assert.deepEqual(await native.waitForCall("engine_set_unattended"), { password: six });
    await page.getByTestId("unattended-error").getByText("The password could not be set.").waitFor();
    assert.equal(await page.getByTestId("unattended-password").inputValue(), six);
    assert.equal(await page.getByTestId("unattended-repeat").inputValue(), six);

    await page.getByTestId("unattended-password").fill("twelve chars");
    await page.getByTestId("unattended-repeat").fill("twelve chars");
    await page.getByTestId("unattended-submit").click();
    await dialog.waitFor({ state: "detached" });
    const history = await page.evaluate(() => localStorage.getItem("brellix.history.security"));
    assert.equal(JSON.parse(history)[0].kind, "unattended_enabled");
  });
});
