import { expect, it } from "vitest";
import { unattendedProblem } from "./unattendedCheck.js";

it("counts scalar values, not UTF-16 units, and bounds the bytes", () => {
  const cases = [
    ["abcdefghijk", "unattended.error"],
    ["abcdefghijkl", null],
    ["😀".repeat(6), "unattended.error"], // 12 UTF-16 units, 6 scalar values
    ["😀".repeat(12), null], // 48 bytes
    ["п".repeat(12), null],
    ["abcdefghijk\0", "unattended.error"],
    ["a".repeat(127), null],
    ["a".repeat(128), "unattended.error"],
  ];
  for (const [pw, expected] of cases) expect(unattendedProblem(pw, pw), pw).toBe(expected);
  expect(unattendedProblem("abcdefghijkl", "abcdefghijkm")).toBe("mismatch");
});
