// Moments, durations and countdowns on a fixed clock, in the three languages.
import { describe, expect, it } from "vitest";
import catalogs from "virtual:halvane-catalogs";
import { createTranslator } from "./runtime.js";
import { makeFormat } from "./format.js";

process.env.TZ = "UTC";
const locales = { ru: "ru-RU", en: "en-US", zh: "zh-CN" };
const format = (lang) => makeFormat(createTranslator(catalogs[lang], lang, locales[lang]), locales[lang]);
const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const MIN = 60_000;

describe("timeAgo", () => {
  it.each([
    ["en", "30 seconds ago", NOW - 30_000, "Just now"],
    ["en", "2 minutes in the future", NOW + 2 * MIN, "Just now"],
    ["en", "one minute", NOW - MIN, "a minute ago"],
    ["en", "59 minutes", NOW - 59 * MIN, "59 minutes ago"],
    ["ru", "21 minutes", NOW - 21 * MIN, "21 минуту назад"],
    ["en", "earlier today", Date.UTC(2026, 5, 15, 8, 5), "Today at 08:05 AM"],
    ["ru", "yesterday", Date.UTC(2026, 5, 14, 23, 30), "Вчера в\u00a023:30"],
    ["en", "in this year", Date.UTC(2026, 1, 3, 9, 0), "February 3 at 09:00 AM"],
    ["ru", "last year, no trailing г.", Date.UTC(2025, 11, 31, 9, 0), "31 декабря 2025 в\u00a009:00"],
    ["en", "more than a year", NOW - 400 * 24 * 60 * MIN, "Long ago"],
    ["en", "a day in the future", NOW + 24 * 60 * MIN, "June 16 at 12:00 PM"],
    ["zh", "minutes", NOW - 5 * MIN, "5 分钟前"],
  ])("%s: %s", (lang, _, at, want) => {
    expect(format(lang).timeAgo(at, NOW)).toBe(want);
  });
});

describe("duration and countdown", () => {
  it.each([
    ["en", 42, "42\u00a0sec"],
    ["en", 59.9, "59\u00a0sec"],
    ["en", 60, "1\u00a0min"],
    ["en", 3600, "1\u00a0hr"],
    ["en", 3725, "1\u00a0hr 2\u00a0min"],
    ["ru", 125, "2\u00a0мин"],
  ])("%s duration of %s s", (lang, s, want) => {
    expect(format(lang).duration(s)).toBe(want);
  });

  it.each([
    [0, "0:00"],
    [1, "0:01"],
    [59_001, "1:00"],
    [125_000, "2:05"],
    [-5, "0:00"],
  ])("countdown of %s ms", (ms, want) => {
    expect(format("en").countdown(ms)).toBe(want);
  });
});

describe("formatters", () => {
  it.each([
    ["en", (f) => f.list(["screen", "control", "clipboard"]), "screen, control, and clipboard"],
    ["ru", (f) => f.list(["экран", "управление", "буфер"]), "экран, управление и буфер"],
    ["en", (f) => f.percent(0.1234), "12.3%"],
    ["ru", (f) => f.money(1500), "1\u00a0500\u00a0₽"],
    ["en", (f) => f.unit(5, "minute"), "5\u00a0min"],
    ["en", (f) => f.relativeDay(Date.UTC(2026, 5, 14, 9, 30), NOW), "Yesterday, 09:30 AM"],
    ["ru", (f) => f.relativeDay(Date.UTC(2026, 5, 16, 9, 30), NOW), "Завтра, 09:30"],
    ["en", (f) => f.relativeDay(Date.UTC(2026, 5, 10, 9, 30), NOW), null],
    ["ru", (f) => ["ёж", "Яна", "ель"].sort(f.compare).join(" "), "ёж ель Яна"],
  ])("%s: %s", (lang, run, want) => {
    expect(run(format(lang))).toBe(want);
  });
});
