// The one-time help page against a scripted native side: chosen from the sign-in screen and
// found again after a reload, statuses of other codes ignored, the expiry shown on the page's own
// clock, the report's byte limit and a retry that sends the same report, and the way back.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mounted, pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const STORAGE = { "brellix.welcomed": "true" };

// The assistance side: `state` is what assistance_status answers; start makes a new code.
function assistance(first = { id: "a-0", state: "idle" }) {
  const side = { status: first, started: 0 };
  side.handlers = {
    auth_config: () => true,
    auth_me: () => null,
    assistance_capabilities: () => ({ available: true }),
    assistance_status: () => side.status,
    assistance_start: () => {
      side.started += 1;
      side.status = { id: `a-${side.started}`, state: "inviting", code: `01234567${side.started}`,
        expires_at: Math.floor(Date.now() / 1000) + 600 };
      return side.status;
    },
    assistance_end: () => {
      side.status = { ...side.status, state: "ended" };
      return null;
    },
    engine_host_stop: () => null,
  };
  return side;
}

describe("one-time help page", () => {
  it("opens from the sign-in screen, keeps its code over a reload, ignores other codes and leaves", async () => {
    const side = assistance();
    const { page, native } = await pages.open({ languages: ["en-US"], storage: STORAGE, handlers: side.handlers });
    await page.getByTestId("auth-canvas").waitFor();
    await native.waitForCall("engine_host_stop");
    await page.getByTestId("guest-entry").click();
    await page.getByTestId("help-code").getByText("012 345 671").waitFor();
    await page.getByText("Waiting for your helper…").waitFor();

    await page.reload();
    await page.getByTestId("help-code").getByText("012 345 671").waitFor();
    assert.equal(side.started, 1);

    await native.emit("assistance-state", { id: "a-9", state: "ended" });
    await native.emit("assistance-state", { ...side.status, state: "claimed" });
    await page.getByText("Someone entered your code.").waitFor();
    await native.emit("assistance-state", { ...side.status, state: "inviting", id: "a-0" });
    assert.equal(await page.getByTestId("help-state").textContent(), "Someone entered your code.");

    await page.getByTestId("help-sign-in").click();
    await page.getByTestId("auth-canvas").waitFor();
    assert.equal(native.calls("assistance_end").length, 1);
  });

  it("shows the expiry when the time is up, without a new status, and makes a new code", async () => {
    const now = Date.now();
    const side = assistance({ id: "a-5", state: "inviting", code: "055555555",
      expires_at: Math.floor(now / 1000) + 60 });
    side.handlers.assistance_status = () => ({ ...side.status });
    const { page, native } = await pages.open({ languages: ["en-US"], storage: STORAGE, pausedAt: now,
      handlers: side.handlers });
    await mounted(page, "help-code");
    // The native side stops answering: the page's own tick has to show the expiry.
    native.handle("assistance_status", () => new Promise(() => {}));
    await page.clock.runFor(55_000);
    assert.equal(await page.getByText("The code has expired.").count(), 0);
    await page.clock.runFor(6_000);
    await page.getByText("The code has expired.").waitFor();
    assert.equal(await page.getByTestId("help-code").count(), 0);
    await page.getByTestId("help-new").click();
    await page.getByTestId("help-code").getByText("012 345 671").waitFor();
    assert.deepEqual(native.log.filter((c) => c.cmd === "assistance_end" || c.cmd === "assistance_start").map((c) => c.cmd),
      ["assistance_end", "assistance_start"]);
  });

  it("refuses a report of 2,001 bytes and retries the very report whose acknowledgement was short", async () => {
    const side = assistance({ id: "a-7", state: "ended", code: "077777777", expires_at: 0, helper: { email: "h@x.org" },
      report_available: true });
    const answers = [{ stored: true, stored_at: "2026-01-01T00:00:00Z" },
      { stored: true, report_id: "r-1", stored_at: "2026-01-01T00:00:00Z" }];
    side.handlers.assistance_report = () => answers.shift();
    const { page, native } = await pages.open({ languages: ["en-US"], storage: STORAGE, handlers: side.handlers });
    // An ended code does not bring the help page back by itself.
    await page.getByTestId("guest-entry").click();
    await page.getByText("The session has ended.").waitFor();
    await page.getByTestId("help-report-open").click();
    const send = page.getByTestId("help-report-send");
    await page.getByTestId("help-report-claimed").selectOption("bank");
    await page.getByTestId("help-report-details").fill(`${"a".repeat(1999)}é`);
    assert.equal(await send.isDisabled(), true);
    const text = `${"a".repeat(1998)}b`;
    await page.getByTestId("help-report-details").fill(`${text}c`);
    assert.equal(await send.isDisabled(), false);
    await send.click();
    await page.getByTestId("help-report-error").waitFor();
    assert.equal(await page.getByTestId("help-report-details").isDisabled(), true);
    await send.getByText("Try again").click();
    await page.getByTestId("help-report").waitFor({ state: "detached" });
    const sent = native.calls("assistance_report");
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1], sent[0]);
    assert.deepEqual(sent[0], { id: "a-7", claimed: "bank", details: `${text}c` });
    await page.getByText("Report sent").waitFor();
  });
});
