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

describe("address and blocked sections", () => {
  it("follow the mode, revoke and unblock, and hide the viewers allowed back while fixed", async () => {
    let returning = [{ id: "p-1", name: "Ann", device: "laptop", since: "2026-01-01T00:00:00Z" }];
    let blocked = [{ id: "b-1", name: "Bob", device: "phone", since: "2026-01-02T00:00:00Z", reported: true }];
    const { page, native } = await openAccess({ handlers: {
      engine_set_address_mode: () => null,
      engine_returning: () => returning,
      engine_revoke_returning: ({ id }) => {
        returning = returning.filter((r) => r.id !== id);
        return null;
      },
      engine_blocked: () => blocked,
      engine_unblock: ({ id }) => {
        blocked = blocked.filter((b) => b.id !== id);
        return null;
      },
    } });
    await page.getByText("phone, since").waitFor();
    await page.getByText("reported").waitFor();
    await page.getByTestId("blocked-unblock").click();
    await page.getByText("Bob is unblocked").waitFor();
    await page.getByTestId("settings-blocked").getByText("Blocked").waitFor({ state: "detached" });

    await page.getByTestId("returning-revoke").click();
    await page.getByText("Ann can no longer come back").waitFor();
    await page.getByText("Nobody yet.").waitFor();

    await page.getByTestId("settings-address-fixed").click();
    assert.deepEqual(await native.waitForCall("engine_set_address_mode"), { mode: "fixed" });
    assert.equal(await page.getByTestId("settings-address-rotating").isChecked(), true);
    await native.emit("engine-host", { address_mode: "fixed" });
    await page.getByTestId("settings-returning").waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("settings-address-fixed").isChecked(), true);
    const history = JSON.parse(await page.evaluate(() => localStorage.getItem("brellix.history.security")));
    assert.deepEqual(history.map((e) => [e.kind, e.subject]),
      [["address_fixed", null], ["returning_revoked", "Ann"], ["viewer_unblocked", "Bob"]]);
  });
});

describe("this-computer panel", () => {
  it("shows the grouped address and the status, and on Linux the capture warning with its fix", async () => {
    let permissions = { screen_recording: false, accessibility: true };
    const { page, native } = await openAccess({
      start: async () => ({ ...STATUS, permissions }),
      handlers: { engine_ask_permission: () => {
        permissions = { screen_recording: true, accessibility: true };
        return null;
      } },
    });
    const panel = page.getByTestId("this-computer-panel");
    await panel.getByText("123 456 789").waitFor();
    await panel.getByText("The screen cannot be captured on this desktop").waitFor();
    const starts = native.calls("engine_host_start").length;
    await panel.getByTestId("permission-fix").click();
    assert.deepEqual(await native.waitForCall("engine_ask_permission"), { kind: "screen_recording" });
    await panel.getByText("Online").waitFor();
    assert.ok(native.calls("engine_host_start").length > starts);
    await page.getByTestId("this-computer-mode").getByText("Access: on request").click();
    await page.getByTestId("unattended-dialog").waitFor();
  });

  it("reads the rights again while one is missing, until the warning can go", async () => {
    let granted = false;
    const { page, native } = await openAccess({
      start: async () => ({ ...STATUS, permissions: { screen_recording: false, accessibility: true } }),
      handlers: { engine_permissions: () => ({ screen_recording: granted, accessibility: true }) },
    });
    const panel = page.getByTestId("this-computer-panel");
    await panel.getByText("The screen cannot be captured on this desktop").waitFor();
    await native.waitForCall("engine_permissions");
    granted = true;
    await panel.getByText("Online").waitFor();
  });
});

describe("trusted devices", () => {
  it("links clipboard and files, saves the copy, and reloads the list after a stale save", async () => {
    const id = `g-${"a".repeat(64)}`;
    let snapshot = { available: true, linked_perms: [["clipboard", "files"]],
      clients: [{ id, name: "", device: "Ann's laptop", since: "2026-01-01T00:00:00Z", enabled: false, revision: 0, perms: ["view"] }] };
    const client = (patch) => ({ ...snapshot, clients: [{ ...snapshot.clients[0], ...patch }] });
    const { page, native } = await openAccess({ start: async () => ({ ...STATUS, host_key: "hk" }), handlers: {
      engine_device_grants: () => snapshot,
      engine_set_device_grant: (args) => {
        if (args.revision !== snapshot.clients[0].revision) throw "device-grant-stale";
        snapshot = client({ enabled: args.enabled, perms: args.perms, revision: args.revision + 1 });
        return snapshot;
      },
    } });
    const section = page.getByTestId("settings-device-grants");
    await section.getByText("Ann's laptop · asks for confirmation").waitFor();
    await section.getByTestId("grant-configure").click();
    const editor = page.getByTestId("grant-editor");
    assert.equal(await editor.getByTestId("grant-perm-files").count(), 0);
    await editor.getByText("Files and clipboard").waitFor();
    assert.equal(await editor.getByTestId("grant-perm-clipboard").isDisabled(), true);
    assert.equal(await editor.getByTestId("grant-perm-view").isDisabled(), true);
    await editor.getByTestId("grant-enabled").click();
    await editor.getByTestId("grant-perm-clipboard").click();
    await editor.getByTestId("grant-save").click();
    assert.deepEqual(await native.waitForCall("engine_set_device_grant"),
      { id, revision: 0, enabled: true, perms: ["view", "clipboard", "files"] });
    await editor.waitFor({ state: "detached" });
    await section.getByText("Ann's laptop · allowed without confirmation").waitFor();

    // Another window changes the grant meanwhile: the save fails and the list is read again.
    await section.getByTestId("grant-configure").click();
    snapshot = client({ revision: 5 });
    const reads = native.calls("engine_device_grants").length;
    await editor.getByTestId("grant-enabled").click();
    await editor.getByTestId("grant-save").click();
    await editor.getByTestId("grant-failed").waitFor();
    for (let i = 0; i < 500 && native.calls("engine_device_grants").length <= reads; i++) await page.waitForTimeout(20);
    assert.ok(native.calls("engine_device_grants").length > reads);
    assert.equal(native.calls("engine_set_device_grant").at(-1).revision, 1);
    await page.getByTestId("dialog-close").click();
    await section.getByTestId("grant-configure").click();
    await editor.getByTestId("grant-enabled").click();
    await editor.getByTestId("grant-save").click();
    await editor.waitFor({ state: "detached" });
    assert.equal(native.calls("engine_set_device_grant").at(-1).revision, 5);
  });
});
