import { expect, it } from "vitest";
import { unattendedFailure, unattendedProblem } from "./unattendedCheck.js";

it("counts UTF-16 units, so six non-BMP characters pass here and are left to the host", () => {
  const cases = [
    ["abcdefghijk", "unattended.tooShort"],
    ["abcdefghijkl", null],
    ["😀".repeat(6), null], // 12 UTF-16 units, 6 scalar values: the host answers "too short"
    ["😀".repeat(5) + "a", "unattended.tooShort"],
    ["п".repeat(12), null],
  ];
  for (const [pw, expected] of cases) expect(unattendedProblem(pw, pw)?.id ?? null, pw).toBe(expected);
  expect(unattendedProblem("abcdefghijkl", "abcdefghijkm")).toEqual({ id: "unattended.mismatch", field: "repeat" });
});

it("shows the host's refusals as the general error", () => {
  for (const e of ["too short", "too long", "password-apply-failed"]) expect(unattendedFailure(e)).toBe("unattended.error");
  expect(unattendedFailure("x admin-required")).toBe("unattended.adminRequired");
});
