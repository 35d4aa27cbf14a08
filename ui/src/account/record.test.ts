import { describe, expect, it } from "vitest";
import { planEnding, readAccount, shortDate, upgradeSuggested, wordsOut } from "./record";

const NOW = Date.parse("2026-03-01T12:00:00Z");
const DAY = 86_400_000;
const at = (ms: number) => new Date(NOW + ms).toISOString();

const paid = {
  plan_id: "standard",
  plan_name: "Standard",
  monthly_words: 100_000,
  remaining_words: 50_000,
  topup_words: 0,
  period_end: "2026-03-20T00:00:00Z",
};

describe("planEnding", () => {
  it.each<[string, Record<string, unknown>, number, { daysLeft: number } | null]>([
    ["3 days left, 5-day window", { plan_ends_at: at(3 * DAY + 1000) }, 5, { daysLeft: 3 }],
    ["7 days left, 5-day window", { plan_ends_at: at(7 * DAY) }, 5, null],
    ["7 days left, 10-day window", { plan_ends_at: at(7 * DAY) }, 10, { daysLeft: 7 }],
    ["exactly at the window's edge", { plan_ends_at: at(5 * DAY) }, 5, { daysLeft: 5 }],
    ["hours left", { plan_ends_at: at(DAY / 2) }, 5, { daysLeft: 0 }],
    ["already ended", { plan_ends_at: at(-1) }, 5, null],
    ["a next plan bought", { plan_ends_at: at(DAY), next_plan_id: "pro" }, 5, null],
    ["no end", {}, 5, null],
    ["an end that is no date", { plan_ends_at: "soon" }, 5, null],
    ["a free account", { plan_id: "free", plan_ends_at: at(DAY) }, 5, null],
    ["unlimited, ending", { monthly_words: null, plan_ends_at: at(2 * DAY) }, 5, { daysLeft: 2 }],
  ])("%s", (_, extra, days, expected) => {
    const ending = planEnding(readAccount({ ...paid, ...extra }), days, NOW);
    expect(ending === null ? null : { daysLeft: ending.daysLeft }).toEqual(expected);
    if (ending) expect(ending.endsAt).toBe(extra.plan_ends_at);
  });
});

describe("what the account's numbers suggest", () => {
  it.each<[string, Record<string, unknown>, boolean, boolean]>([
    // record, an upgrade suggested, words out
    ["90 of 1,000 left", { monthly_words: 1000, remaining_words: 90 }, true, false],
    ["100 of 1,000 left", { monthly_words: 1000, remaining_words: 100 }, false, false],
    ["free", { plan_id: "free", monthly_words: 2000, remaining_words: 2000 }, true, false],
    ["none left, no packs", { monthly_words: 1000, remaining_words: 0 }, true, true],
    ["none left (null), packs left", { monthly_words: 1000, remaining_words: null, topup_words: 5 }, true, false],
    ["unlimited", { monthly_words: null, remaining_words: null }, false, false],
    ["a quota of 0", { monthly_words: 0, remaining_words: 0 }, false, true],
  ])("%s", (_, extra, upgrade, out) => {
    const info = readAccount({ ...paid, ...extra });
    expect(upgradeSuggested(info)).toBe(upgrade);
    expect(wordsOut(info)).toBe(out);
  });

  it("reads a record with odd members without failing", () => {
    const info = readAccount({ plan_id: 7, monthly_words: "many", remaining_words: NaN, phone: "" });
    expect(info).toMatchObject({ planId: "free", monthlyWords: null, remainingWords: 0, phone: null });
  });
});

describe("shortDate", () => {
  it.each<[string, "en" | "zh", string]>([
    ["English keeps the month and the day on one line", "en", "Mar\u00a020"],
    ["Chinese has no space to hold", "zh", "3月20日"],
  ])("%s", (_, locale, expected) => {
    expect(shortDate("2026-03-20T12:00:00Z", locale)).toBe(expected);
  });

  it("is empty for a missing or unreadable date", () => {
    expect(shortDate(null, "en")).toBe("");
    expect(shortDate("soon", "en")).toBe("");
  });
});
