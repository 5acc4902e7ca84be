import { describe, expect, it } from "vitest";
import { cardIdentity, missingPermission, permissionWarningId, repeatTextId, rotationLeft, statusLine,
  systemLabel } from "./hostFacts.js";

const rights = (screen_recording, accessibility) => ({ permissions: { screen_recording, accessibility } });

describe("host facts", () => {
  it.each([
    ["screen recording first", rights(false, false), "macOS", "screen_recording", "thisComputer.noPermission"],
    ["control on macOS", rights(true, false), "macOS", "accessibility", "thisComputer.noControl"],
    ["control never on Linux", rights(true, false), "Linux", null, null],
    ["capture on Linux", rights(false, true), "Linux", "screen_recording", "thisComputer.noPermissionLinux"],
    ["nothing known", {}, "Windows", null, null],
  ])("missing right: %s", (_, status, system, kind, text) => {
    expect(missingPermission(status, system)).toBe(kind);
    if (kind) expect(permissionWarningId(kind, system)).toBe(text);
  });

  it.each([
    [{ failed: true, online: true }, true, ["thisComputer.failed"]],
    [{ online: true, region: "eu", rtt_ms: 0 }, true, ["thisComputer.online", { region: "eu", ms: 0 }]],
    [{ online: true, region: "eu", rtt_ms: 20 }, false, ["thisComputer.onlineShort"]],
    [{ online: true, region: null, rtt_ms: 20 }, true, ["thisComputer.onlineShort"]],
    [{ online: false }, true, ["thisComputer.offline"]],
  ])("status line of %j (region %s)", (status, withRegion, line) => {
    expect(statusLine(status, { withRegion })).toEqual(line);
  });

  it("repeat text follows the mode, then the requests", () => {
    expect(repeatTextId({ incoming_mode: "unattended", accept_requests: false })).toBe("thisComputer.repeat.password");
    expect(repeatTextId({ incoming_mode: "on-request", accept_requests: true })).toBe("thisComputer.repeat.confirm");
    expect(repeatTextId({ incoming_mode: "on-request", accept_requests: false })).toBe("thisComputer.repeat.disabled");
  });

  it("names and labels the card from the book, else the defaults", () => {
    expect(cardIdentity({ name: "Desk", os: "Windows" }, "This computer", "Linux")).toEqual({ name: "Desk", system: "Windows" });
    expect(cardIdentity({ name: "  ", os: null }, "This computer", "Linux")).toEqual({ name: "This computer", system: "Linux" });
    expect(cardIdentity(null, "This computer", "macOS")).toEqual({ name: "This computer", system: "macOS" });
    expect([systemLabel("MacIntel"), systemLabel("Win32"), systemLabel("Linux x86_64")]).toEqual(["macOS", "Windows", "Linux"]);
  });

  it("counts the ring down within 60 seconds", () => {
    const now = Date.parse("2026-01-01T00:00:00Z");
    expect(rotationLeft("2026-01-01T00:00:30Z", now)).toBe(30);
    expect(rotationLeft("2026-01-01T00:05:00Z", now)).toBe(60);
    expect(rotationLeft("2025-12-31T23:59:00Z", now)).toBe(0);
    expect(rotationLeft(null, now)).toBeNull();
    expect(rotationLeft("soon", now)).toBeNull();
  });
});
