// Local days in a zone with daylight saving: the clocks in Berlin go forward
// on 29 March 2026 and back on 25 October 2026.
process.env.TZ = "Europe/Berlin";

import { describe, expect, it } from "vitest";
import { texts } from "../texts";
import type { Take } from "../types";
import { dayLabel, groupByDay, localDayKey, minutesSeconds } from "./days";

const en = texts.en;
const zh = texts.zh;
const at = (local: string) => new Date(local);

describe("day names", () => {
  it.each<[string, string, string, string, string]>([
    // what, now (local), the day, heading, name
    ["today", "2026-06-10T08:00", "2026-06-10", "Today", "Today"],
    [
      "yesterday just after midnight",
      "2026-06-10T00:05",
      "2026-06-09",
      "Yesterday",
      "Yesterday",
    ],
    // 24 hours before 00:30 on the 30th is 23:30 on the 28th: the day had 23 hours.
    [
      "yesterday after the clocks went forward",
      "2026-03-30T00:30",
      "2026-03-29",
      "Yesterday",
      "Yesterday",
    ],
    [
      "two days back after the clocks went forward",
      "2026-03-30T00:30",
      "2026-03-28",
      "Saturday, Mar 28",
      "Mar 28",
    ],
    // 24 hours before 23:30 on the 25th is 00:30 on the 25th: the day has 25 hours.
    [
      "yesterday on the day the clocks went back",
      "2026-10-25T23:30",
      "2026-10-24",
      "Yesterday",
      "Yesterday",
    ],
    [
      "earlier this year, without the year",
      "2026-06-10T08:00",
      "2026-01-02",
      "Friday, Jan 2",
      "Jan 2",
    ],
    [
      "last year, with the year",
      "2026-01-01T09:00",
      "2025-12-30",
      "Tuesday, Dec 30, 2025",
      "Dec 30, 2025",
    ],
  ])("%s", (_, now, day, heading, name) => {
    expect(dayLabel(day, at(now), en, "en")).toEqual({ heading, name });
  });

  it("speaks Chinese with the Chinese table and locale", () => {
    expect(
      dayLabel("2026-06-09", at("2026-06-10T08:00"), zh, "zh-CN").heading,
    ).toBe("昨天");
    expect(
      dayLabel("2025-06-09", at("2026-06-10T08:00"), zh, "zh-CN").name,
    ).toContain("2025");
  });
});

describe("grouping by local day", () => {
  const take = (id: string, createdAt: string) => ({ id, createdAt }) as Take;

  it("splits at local midnight, not at midnight UTC, keeping the list's order", () => {
    const groups = groupByDay([
      take("a", "2026-06-10T00:30:00+00:00"), // 02:30 on the 10th in Berlin
      take("b", "2026-06-09T22:30:00+00:00"), // 00:30 on the 10th
      take("c", "2026-06-09T21:30:00+00:00"), // 23:30 on the 9th
      take("d", "2026-03-29T00:30:00+00:00"), // 01:30 on the 29th, before the change
    ]);
    expect(groups.map((g) => [g.key, g.takes.map((t) => t.id)])).toEqual([
      ["2026-06-10", ["a", "b"]],
      ["2026-06-09", ["c"]],
      ["2026-03-29", ["d"]],
    ]);
  });

  it("names the local day of a moment", () => {
    expect(localDayKey(new Date("2026-10-24T22:30:00Z"))).toBe("2026-10-25");
  });
});

describe("durations", () => {
  it.each([
    [0, "0:00"],
    [499, "0:00"],
    [500, "0:01"],
    [59_499, "0:59"],
    [59_500, "1:00"],
    [754_000, "12:34"],
  ])("%i ms reads %s", (ms, text) => {
    expect(minutesSeconds(ms)).toBe(text);
  });
});
