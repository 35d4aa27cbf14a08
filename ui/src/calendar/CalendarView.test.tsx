// Europe/Berlin: the clocks went back on 25 October 2026, a day of 25 hours.
process.env.TZ = "Europe/Berlin";

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeTake } from "../history/fixtures";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings } from "../test/fakeBridge";
import type { Take, UsageEntry } from "../types";
import { CalendarView } from "./CalendarView";
import { forgetUsageCache } from "./useCalendarData";

vi.mock("../bridge", () => import("../test/fakeBridge"));
// Each test draws the year's 371 days a few times: on a busy machine that
// takes longer than the default allows.
vi.setConfig({ testTimeout: 30_000 });
vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

// Monday 26 October 2026, mid-morning.
const NOW = new Date(2026, 9, 26, 10, 30);

const at = (
  m: number,
  d: number,
  words: number,
  durationMs = 60_000,
  y = 2026,
  hour = 9,
): UsageEntry => ({
  createdAt: new Date(y, m - 1, d, hour).toISOString(),
  words,
  durationMs,
});

let rows: UsageEntry[] = [];
let dayTakes: Take[] = [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  backend.reset();
  forgetUsageCache();
  document.documentElement.lang = "en";
  useAppStore.setState({
    ...initialData(),
    ready: true,
    locale: "en",
    settings: { ...defaultSettings },
  });
  rows = [];
  dayTakes = [];
  backend.on("usage_since", (args) =>
    rows.filter((row) => row.createdAt >= (args!.from as string)),
  );
  backend.on("takes_between", () => dayTakes);
  backend.on("usage_months", () => ["2025-02", "2026-10"]);
});

afterEach(() => {
  vi.useRealTimers();
});

async function renderCalendar() {
  const utils = render(<CalendarView folders={[]} onChanged={() => {}} />);
  await act(async () => {});
  return utils;
}

const monthCard = () =>
  document.querySelector<HTMLElement>('[data-part="month-card"]')!;
const figures = () =>
  [...monthCard().querySelectorAll('[data-part="figure"]')].map(
    (figure) => figure.textContent,
  );
const heatCell = (key: string) =>
  document.querySelector<HTMLElement>(
    `[data-part="heatmap"] [data-day="${key}"]`,
  );
const gridDay = (key: string) =>
  document.querySelector<HTMLElement>(
    `[data-part="month-grid"] [data-day="${key}"]`,
  )!;
const lastFrom = () => backend.callsOf("usage_since").at(-1)!.args!.from;

describe("the month card", () => {
  it.each([
    // rows of October, the figures shown
    [
      "1,000 words in 10 minutes, on two days in a row",
      [at(10, 24, 600, 6 * 60_000), at(10, 25, 400, 4 * 60_000)],
      "1,000",
      [
        "10 minspent speaking",
        "≈ 10 minsaved over typing",
        "2dictations",
        "2 daysin a row",
      ],
    ],
    [
      "400 words in 10 minutes save nothing",
      [at(10, 26, 400, 10 * 60_000)],
      "400",
      ["10 minspent speaking", "1dictations", "1 dayin a row"],
    ],
    [
      "61 minutes and a second spoken, nothing yesterday",
      [at(10, 1, 3_500, 61 * 60_000 + 1_000), at(9, 30, 10)],
      "3,500",
      [
        "1 h 2 minspent speaking",
        "≈ 9 minsaved over typing",
        "1dictations",
        "0 daysin a row",
      ],
    ],
  ])("%s", async (_, given, words, shown) => {
    rows = given;
    await renderCalendar();
    expect(monthCard().textContent).toContain("In October you said");
    expect(
      monthCard().querySelector('[data-part="month-words"]')!.textContent,
    ).toBe(words);
    expect(figures()).toEqual(shown);
  });
});

describe("the year", () => {
  it("asks from the heat map's first Monday and colours the days by their words", async () => {
    rows = [
      at(10, 20, 299),
      at(10, 21, 300),
      at(10, 22, 1_000),
      at(10, 22, 800),
      at(3, 1, 5, 1_000, 2026),
    ];
    await renderCalendar();
    // 27 October 2025, a Monday, at local midnight in summer time.
    expect(lastFrom()).toBe("2025-10-26T23:00:00.000Z");
    expect(heatCell("2025-10-27")).not.toBeNull();
    expect(heatCell("2026-10-20")!.dataset.level).toBe("1");
    expect(heatCell("2026-10-21")!.dataset.level).toBe("2");
    expect(heatCell("2026-10-22")!.dataset.level).toBe("4");
    expect(heatCell("2026-10-23")!.dataset.level).toBe("0");
    expect(heatCell("2026-10-22")!.getAttribute("aria-label")).toMatch(
      /Oct 22 · 1,800 words$/,
    );
    // The days after today are blanks of the same size: 371 cells in all.
    expect(
      document.querySelector('[data-part="heatmap"]')!.children,
    ).toHaveLength(371);
    expect(heatCell("2026-10-27")).toBeNull();
    expect(
      document.querySelector('[data-part="year-total"]')!.textContent,
    ).toBe("2,404 words in all");
  });

  it("widens the rows asked for to a month two years back, and counts them", async () => {
    rows = [at(10, 20, 100), at(10, 5, 7, 1_000, 2024)];
    backend.on("usage_months", () => ["2024-10", "2026-10"]);
    await renderCalendar();
    fireEvent.click(screen.getByRole("button", { name: "Choose a month" }));
    await act(async () => {});
    const picker = screen.getByRole("dialog", { name: "Choose a month" });
    fireEvent.click(
      within(picker).getByRole("button", { name: "Previous year" }),
    );
    fireEvent.click(
      within(picker).getByRole("button", { name: "Previous year" }),
    );
    fireEvent.click(within(picker).getByRole("button", { name: "Oct" }));
    await act(async () => {});
    // 1 October 2024 is a Tuesday: its week starts on Monday 30 September.
    expect(lastFrom()).toBe("2024-09-29T22:00:00.000Z");
    expect(
      screen.getByRole("button", { name: "Choose a month" }).textContent,
    ).toBe("October 2024");
    expect(
      document.querySelector('[data-part="year-total"]')!.textContent,
    ).toBe("107 words in all");
    expect(
      monthCard().querySelector('[data-part="month-words"]')!.textContent,
    ).toBe("7");
  });
});

describe("the month grid", () => {
  it("shows the days' words and bars, fades the days to come, and cannot go past this month", async () => {
    rows = [
      ...Array.from({ length: 3 }, () => at(10, 12, 10)),
      ...Array.from({ length: 25 }, (_, i) => at(10, 13, i + 1)),
    ];
    await renderCalendar();
    expect(gridDay("2026-10-12").querySelectorAll("rect")).toHaveLength(3);
    expect(gridDay("2026-10-13").querySelectorAll("rect")).toHaveLength(20);
    expect(gridDay("2026-10-12").textContent).toContain("30 words");
    expect(
      gridDay("2026-10-11").querySelector('[data-part="dot"]'),
    ).not.toBeNull();
    expect(gridDay("2026-10-27").tagName).toBe("DIV");
    expect(gridDay("2026-10-26").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Next month" })).toHaveProperty(
      "disabled",
      true,
    );
  });

  it("lists the chosen day's takes, asked for between its local midnights", async () => {
    rows = [at(10, 25, 12)];
    dayTakes = [
      makeTake({
        id: "t-1",
        output: "Said on the long day.",
        createdAt: at(10, 25, 0).createdAt,
      }),
    ];
    await renderCalendar();
    fireEvent.click(gridDay("2026-10-25"));
    await act(async () => {});
    // The day the clocks went back lasts 25 hours.
    expect(backend.callsOf("takes_between").at(-1)!.args).toEqual({
      from: "2026-10-24T22:00:00.000Z",
      to: "2026-10-25T23:00:00.000Z",
    });
    const day = document.querySelector<HTMLElement>(
      '[data-part="chosen-day"]',
    )!;
    expect(within(day).getByText("Said on the long day.")).toBeTruthy();
  });

  it.each([
    [
      "a day whose history was deleted",
      [at(10, 20, 500), at(10, 20, 734)],
      "2 dictations, 1,234 words. The history of this day was deleted; only its numbers are kept.",
    ],
    [
      "a single dictation",
      [at(10, 20, 5)],
      "1 dictation, 5 words. The history of this day was deleted; only its numbers are kept.",
    ],
    ["a quiet day", [], "Nothing said this day."],
  ])("says what is left of %s", async (_, given, line) => {
    rows = given;
    await renderCalendar();
    fireEvent.click(gridDay("2026-10-20"));
    await act(async () => {});
    const day = document.querySelector<HTMLElement>(
      '[data-part="chosen-day"]',
    )!;
    expect(within(day).getByRole("heading").textContent).toBe(
      "Tuesday, Oct 20",
    );
    expect(day.querySelector('[data-part="day-note"]')!.textContent).toBe(line);
  });

  // "folders": a category deleted with everything in it takes its takes along.
  it.each(["history", "takes", "folders"])(
    "asks again for the rows and the day's takes on a change of %s",
    async (area) => {
      dayTakes = [makeTake({ output: "filed away", folderId: "work" })];
      await renderCalendar();
      expect(screen.getByText("filed away")).toBeTruthy();
      const before = [
        backend.callsOf("usage_since").length,
        backend.callsOf("takes_between").length,
      ];
      rows = [at(10, 26, 42)];
      dayTakes = [];
      await act(async () => backend.emit("quillowind://data-changed", area));
      expect(backend.callsOf("usage_since").length).toBe(before[0] + 1);
      expect(backend.callsOf("takes_between").length).toBe(before[1] + 1);
      expect(
        monthCard().querySelector('[data-part="month-words"]')!.textContent,
      ).toBe("42");
      expect(screen.queryByText("filed away")).toBeNull();
    },
  );

  it("does not ask again when only the settings change", async () => {
    await renderCalendar();
    const before = backend.callsOf("usage_since").length;
    await act(async () =>
      backend.emit("quillowind://data-changed", "settings"),
    );
    expect(backend.callsOf("usage_since").length).toBe(before);
  });

  it("shows a failed load as an error toast", async () => {
    backend.on("usage_since", () => {
      throw "database error: disk I/O error";
    });
    await renderCalendar();
    expect(toast.error).toHaveBeenCalledWith("database error: disk I/O error");
  });
});

describe("the month picker", () => {
  it("marks the months with usage and goes neither before the first year nor past today", async () => {
    await renderCalendar();
    fireEvent.click(screen.getByRole("button", { name: "Choose a month" }));
    await act(async () => {});
    expect(backend.callsOf("usage_months")).toHaveLength(1);
    const picker = screen.getByRole("dialog", { name: "Choose a month" });
    const month = (name: string) =>
      within(picker).getByRole("button", { name });
    expect(month("Oct").getAttribute("aria-pressed")).toBe("true");
    expect(month("Oct").dataset.used).toBe("true");
    expect(month("Nov")).toHaveProperty("disabled", true);
    expect(month("Sep")).toHaveProperty("disabled", false);
    expect(
      within(picker).getByRole("button", { name: "Next year" }),
    ).toHaveProperty("disabled", true);

    fireEvent.click(
      within(picker).getByRole("button", { name: "Previous year" }),
    );
    expect(
      within(picker).getByRole("button", { name: "Previous year" }),
    ).toHaveProperty("disabled", true);
    expect(month("Feb").dataset.used).toBe("true");
    expect(month("Dec")).toHaveProperty("disabled", false);
    fireEvent.click(month("Feb"));
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(
      screen.getByRole("button", { name: "Choose a month" }).textContent,
    ).toBe("February 2025");
    expect(screen.getByRole("button", { name: "Next month" })).toHaveProperty(
      "disabled",
      false,
    );
  });
});
