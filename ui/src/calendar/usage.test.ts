// Europe/Berlin moves its clocks on 29 March and 25 October 2026: days of 23
// and 25 hours, where arithmetic in milliseconds lands on the wrong day.
process.env.TZ = "Europe/Berlin";

import { describe, expect, it } from "vitest";
import { texts } from "../texts";
import type { UsageEntry } from "../types";
import { cardData, monthStats } from "./cardData";
import {
  dayBars,
  dayBounds,
  heatLevel,
  heatmapStart,
  monthFigures,
  streak,
  usageByDay,
  usageFrom,
} from "./usage";

const en = texts.en;
const zh = texts.zh;

/** A usage row at a local time. */
function row(
  y: number,
  m: number,
  d: number,
  words: number,
  durationMs = 60_000,
  hour = 12,
) {
  return {
    createdAt: new Date(y, m - 1, d, hour).toISOString(),
    words,
    durationMs,
  };
}

describe("the month's figures", () => {
  it.each([
    // words, audio ms, spoken, saved (null: not shown)
    [1_000, 10 * 60_000, "10 min", "≈ 10 min"],
    [400, 10 * 60_000, "10 min", null],
    [500, 10 * 60_000, "10 min", null],
    [0, 61 * 60_000 + 1_000, "1 h 2 min", null],
    [10_000, 60 * 60_000, "1 h 0 min", "≈ 2 h 20 min"],
    [1, 1, "1 min", null],
  ])(
    "%d words in %d ms: spoken %s, saved %s",
    (words, audioMs, spoken, saved) => {
      const stats = monthStats({ words, dictations: 3, audioMs }, en, "en");
      expect(stats.spoken.value).toBe(spoken);
      expect(stats.saved?.value ?? null).toBe(saved);
    },
  );

  it("says the figures in Chinese with grouped digits", () => {
    const stats = monthStats(
      { words: 10_000, dictations: 12_345, audioMs: 60 * 60_000 },
      zh,
      "zh-CN",
    );
    expect(stats.spoken.value).toBe("1 小时 0 分");
    expect(stats.saved?.value).toBe("≈ 2 小时 20 分");
    expect(stats.dictations.value).toBe("12,345 次");
  });

  it("sums only the rows of the shown month's local days", () => {
    const rows = [
      // 23:30 on 31 March, local: still March, though it is 21:30 UTC.
      row(2026, 3, 31, 100, 30_000, 23),
      // 00:30 on 1 March, local: 23:30 UTC on 28 February.
      row(2026, 3, 1, 10, 1_000, 0),
      row(2026, 4, 1, 7, 5_000, 0),
      row(2026, 2, 28, 3, 5_000, 23),
    ];
    expect(monthFigures(usageByDay(rows), new Date(2026, 2, 1))).toEqual({
      words: 110,
      dictations: 2,
      audioMs: 31_000,
    });
  });
});

describe("heat levels", () => {
  it.each([
    [0, 0],
    [1, 1],
    [299, 1],
    [300, 2],
    [899, 2],
    [900, 3],
    [1_799, 3],
    [1_800, 4],
    [50_000, 4],
  ])("%d words is level %d", (words, level) => {
    expect(heatLevel(words)).toBe(level);
  });
});

describe("a day's bars", () => {
  it("draws one bar per dictation up to twenty", () => {
    expect(dayBars([5, 1, 9])).toEqual([5, 1, 9]);
    expect(dayBars(Array.from({ length: 20 }, (_, i) => i))).toHaveLength(20);
  });

  it("sums even runs of dictations when there are more than twenty", () => {
    const words = Array.from({ length: 25 }, (_, i) => i + 1);
    const bars = dayBars(words);
    expect(bars).toHaveLength(20);
    // Runs start at floor(k * 25 / 20): 0, 1, 2, 3, 5, 6, 7, 8, 10 …
    expect(bars.slice(0, 5)).toEqual([1, 2, 3, 4 + 5, 6]);
    expect(bars.reduce((a, b) => a + b, 0)).toBe((25 * 26) / 2);
  });
});

describe("streaks", () => {
  const today = new Date(2026, 2, 30); // the Monday after the clocks went forward
  it.each([
    ["today and the two days before", [30, 29, 28], 3],
    ["yesterday and the day before, none yet today", [29, 28], 2],
    ["only the day before yesterday", [28], 0],
    ["nothing", [], 0],
    ["today only", [30], 1],
    ["today and two days back, a gap between", [30, 28], 1],
  ])("%s", (_, days, expected) => {
    const byDay = usageByDay(days.map((d) => row(2026, 3, d, 10)));
    expect(streak(byDay, today)).toBe(expected);
  });
});

describe("the days the calendar asks for", () => {
  it("asks for local midnights across the days the clocks change", () => {
    // 29 March has 23 hours, 25 October 25.
    expect(dayBounds(new Date(2026, 2, 29, 15))).toEqual({
      from: "2026-03-28T23:00:00.000Z",
      to: "2026-03-29T22:00:00.000Z",
    });
    expect(dayBounds(new Date(2026, 9, 25))).toEqual({
      from: "2026-10-24T22:00:00.000Z",
      to: "2026-10-25T23:00:00.000Z",
    });
  });

  it("starts the heat map on a Monday at local midnight 52 weeks back", () => {
    // Today in summer time, the heat map's first day in winter time.
    const start = heatmapStart(new Date(2026, 3, 1, 9));
    expect(start).toEqual(new Date(2025, 2, 31));
    expect(start.getDay()).toBe(1);
    expect(start.toISOString()).toBe("2025-03-30T22:00:00.000Z");
  });

  it.each([
    ["the current month", new Date(2026, 3, 1), "2025-03-30T22:00:00.000Z"],
    [
      "a month inside the heat map",
      new Date(2025, 6, 1),
      "2025-03-30T22:00:00.000Z",
    ],
    // 1 April 2024 is a Monday; two years back widens the rows asked for.
    [
      "a month two years back",
      new Date(2024, 3, 1),
      "2024-03-31T22:00:00.000Z",
    ],
    // 1 March 2024 is a Friday: its week starts on 26 February, in winter time.
    [
      "a month starting mid-week",
      new Date(2024, 2, 1),
      "2024-02-25T23:00:00.000Z",
    ],
  ])("%s", (_, month, from) => {
    expect(usageFrom(new Date(2026, 3, 1, 20), month).toISOString()).toBe(from);
  });
});

describe("the card's record", () => {
  const rows: UsageEntry[] = [
    row(2026, 3, 2, 400, 2 * 60_000),
    row(2026, 3, 2, 600, 3 * 60_000),
    row(2026, 3, 29, 1_000, 5 * 60_000),
  ];

  it("lays out the month with its future days left out", () => {
    const data = cardData(
      usageByDay(rows),
      new Date(2026, 2, 1),
      new Date(2026, 2, 29),
      en,
      "en",
    );
    expect(data.when).toBe("In March you said");
    expect(data.words).toBe("2,000");
    expect(data.unit).toBe("words");
    expect(data.stats).toEqual([
      { value: "10 min", label: "spent speaking" },
      { value: "≈ 30 min", label: "saved over typing" },
      { value: "3", label: "dictations" },
    ]);
    expect(data.month).toBe("March 2026");
    expect(data.weekdays).toEqual(["M", "T", "W", "T", "F", "S", "S"]);
    expect(data.lead).toBe(6); // 1 March 2026 is a Sunday
    expect(data.days).toHaveLength(31);
    expect(data.days[0]).toEqual([]);
    expect(data.days[1]).toEqual([400, 600]);
    expect(data.days[28]).toEqual([1_000]);
    expect(data.days.slice(29)).toEqual([null, null]);
    expect(data.scan).toEqual(["Scan to", "download"]);
  });

  it("names the month in Chinese and leaves out a saving that is not there", () => {
    const data = cardData(
      usageByDay([row(2026, 3, 2, 100, 10 * 60_000)]),
      new Date(2026, 2, 1),
      new Date(2026, 3, 5),
      zh,
      "zh-CN",
    );
    expect(data.when).toBe("3月，你说了");
    expect(data.month).toBe("2026年3月");
    expect(data.stats.map((stat) => stat.label)).toEqual([
      "说话时长",
      "语音输入",
    ]);
    expect(data.weekdays).toEqual(["一", "二", "三", "四", "五", "六", "日"]);
    expect(data.days.every((day) => day !== null)).toBe(true);
  });
});
