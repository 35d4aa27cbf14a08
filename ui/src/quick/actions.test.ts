import { describe, expect, it } from "vitest";
import { texts } from "../texts";
import { moveSelection, quickActions } from "./actions";

const labels = (query: string, dark = false, locale: "en" | "zh" = "en") =>
  quickActions(query, dark, texts[locale]).map((action) => action.label);

describe("quickActions", () => {
  it.each([
    ["an empty query lists every action", "", [
      "Search History",
      "Start",
      "History",
      "Settings",
      "Keyboard shortcuts",
      "Change the shortcut",
      "Switch to dark mode",
    ]],
    ["pinyin initials", "sz", ["Search History for “sz”", "Settings"]],
    ["the Chinese label on an English page", "设置", ["Search History for “设置”", "Settings"]],
    ["white space ignored on both sides", "dark mode", ["Search History for “dark mode”", "Switch to dark mode"]],
    ["case ignored", "  PREFERENCES ", ["Search History for “PREFERENCES”", "Settings"]],
    ["an alias that holds the query", "key", ["Search History for “key”", "Keyboard shortcuts"]],
    ["nothing matched leaves only the search", "xyzzy", ["Search History for “xyzzy”"]],
  ])("%s", (_, query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  it("matches the English label on a Chinese page", () => {
    expect(labels("settings", false, "zh")).toEqual(["在历史中搜索“settings”", "设置"]);
  });

  it.each([
    [false, "light", "Switch to dark mode"],
    [true, "dark", "Switch to light mode"],
    // Both directions' words find the entry whichever way it points.
    [true, "浅色", "Switch to light mode"],
    [false, "tolight", "Switch to dark mode"],
  ])("the theme entry on a dark page %s found by %s reads %s", (dark, query, label) => {
    expect(labels(query, dark)).toContain(label);
  });

  it("groups in display order, with only groups that have entries", () => {
    expect([...new Set(quickActions("", false, texts.en).map((a) => a.group))]).toEqual([
      "groupSearch",
      "groupGo",
      "groupActions",
    ]);
    expect(quickActions("ls", false, texts.en).map((a) => a.group)).toEqual([
      "groupSearch",
      "groupGo",
    ]);
  });
});

describe("moveSelection", () => {
  it.each([
    [0, 7, 1, 1],
    [0, 7, -1, 6],
    [6, 7, 1, 0],
    [3, 7, -1, 2],
    // An index left past the end by a shorter list stands for the last entry.
    [9, 2, -1, 0],
    [9, 2, 1, 0],
    [0, 1, 1, 0],
    [0, 1, -1, 0],
  ] as const)("from %i of %i by %i gives %i", (index, count, step, expected) => {
    expect(moveSelection(index, count, step)).toBe(expected);
  });
});
