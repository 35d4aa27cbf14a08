// The arithmetic of the usage calendar: local days, the month's figures, heat
// levels, a day's bars and the days the calendar asks the back end for. Every
// step from one day to another goes through the calendar date (`new Date(y,
// m, d + n)`), never through 24 hours of milliseconds: a day in which the
// clocks change is 23 or 25 hours long.
import { localDayKey } from "../history/days";
import type { UsageEntry } from "../types";

export const WORDS_PER_MINUTE = 50;
export const HEAT_THRESHOLDS = [1, 300, 900, 1_800] as const;
export const MAX_BARS = 20;
export const HEATMAP_WEEKS = 53;
export const HEATMAP_CELLS = HEATMAP_WEEKS * 7;

const MINUTE_MS = 60_000;

/** Local midnight of the day `moment` falls on. */
export function startOfDay(moment: Date): Date {
  return new Date(moment.getFullYear(), moment.getMonth(), moment.getDate());
}

/** Local midnight `n` calendar days after (or before) `day`. */
export function addDays(day: Date, n: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + n);
}

/** The first day of the month `n` months after `month`'s. */
export function addMonths(month: Date, n: number): Date {
  return new Date(month.getFullYear(), month.getMonth() + n, 1);
}

export function startOfMonth(day: Date): Date {
  return new Date(day.getFullYear(), day.getMonth(), 1);
}

export function daysInMonth(month: Date): number {
  return new Date(month.getFullYear(), month.getMonth() + 1, 0).getDate();
}

/** Monday 0 … Sunday 6. */
export function weekdayOffset(day: Date): number {
  return (day.getDay() + 6) % 7;
}

/** The Monday on or before `day`. */
export function mondayOf(day: Date): Date {
  return addDays(startOfDay(day), -weekdayOffset(day));
}

/** The heat map's first day: the Monday 52 weeks before this week's. */
export function heatmapStart(today: Date): Date {
  return addDays(mondayOf(today), -364);
}

/**
 * Where the loaded usage rows start: the heat map's first day, or the Monday
 * of the shown month's first week when that is earlier.
 */
export function usageFrom(today: Date, shownMonth: Date): Date {
  const heatmap = heatmapStart(today);
  const month = mondayOf(startOfMonth(shownMonth));
  return month < heatmap ? month : heatmap;
}

/** A local day's two ends in UTC, as `takes_between` takes them. */
export function dayBounds(day: Date): { from: string; to: string } {
  const start = startOfDay(day);
  return {
    from: start.toISOString(),
    to: addDays(start, 1).toISOString(),
  };
}

/** "YYYY-MM" of a local month, as the image commands name it. */
export function monthKey(month: Date): string {
  return `${month.getFullYear()}-${String(month.getMonth() + 1).padStart(2, "0")}`;
}

export interface DayUsage {
  words: number;
  /** That day's usage rows, oldest first. */
  rows: UsageEntry[];
}

/** The usage rows by local day key, each day's rows in their given order. */
export function usageByDay(rows: readonly UsageEntry[]): Map<string, DayUsage> {
  const days = new Map<string, DayUsage>();
  for (const row of rows) {
    const key = localDayKey(new Date(row.createdAt));
    let day = days.get(key);
    if (!day) {
      day = { words: 0, rows: [] };
      days.set(key, day);
    }
    day.words += row.words;
    day.rows.push(row);
  }
  return days;
}

/** 0 to 4: how many of the heat thresholds a day's words reach. */
export function heatLevel(words: number): number {
  return HEAT_THRESHOLDS.filter((threshold) => words >= threshold).length;
}

/**
 * A day's bars: one per dictation up to the limit, else the dictations in
 * even runs, each bar the sum of its run's words.
 */
export function dayBars(words: readonly number[]): number[] {
  const n = words.length;
  if (n <= MAX_BARS) return [...words];
  return Array.from({ length: MAX_BARS }, (_, k) => {
    let sum = 0;
    const end = Math.floor(((k + 1) * n) / MAX_BARS);
    for (let i = Math.floor((k * n) / MAX_BARS); i < end; i++) sum += words[i];
    return sum;
  });
}

export interface MonthFigures {
  words: number;
  dictations: number;
  audioMs: number;
}

/** The sums over the days of `month`. */
export function monthFigures(
  byDay: ReadonlyMap<string, DayUsage>,
  month: Date,
): MonthFigures {
  const figures: MonthFigures = { words: 0, dictations: 0, audioMs: 0 };
  const first = startOfMonth(month);
  for (let i = 0; i < daysInMonth(first); i++) {
    const day = byDay.get(localDayKey(addDays(first, i)));
    if (!day) continue;
    figures.words += day.words;
    figures.dictations += day.rows.length;
    for (const row of day.rows) figures.audioMs += row.durationMs;
  }
  return figures;
}

/** Minutes spent speaking: any started minute counts. */
export function spokenMinutes(audioMs: number): number {
  return Math.ceil(audioMs / MINUTE_MS);
}

/** Minutes saved over typing at 50 words a minute; 0 or less shows nothing. */
export function savedMinutes(words: number, audioMs: number): number {
  return Math.round(words / WORDS_PER_MINUTE - audioMs / MINUTE_MS);
}

export function hoursAndMinutes(minutes: number): { h: number; m: number } {
  return { h: Math.floor(minutes / 60), m: minutes % 60 };
}

/**
 * Consecutive days with usage, back from today, or from yesterday when today
 * has none yet (a streak is not broken before the day is over).
 */
export function streak(
  byDay: ReadonlyMap<string, DayUsage>,
  today: Date,
): number {
  let day = startOfDay(today);
  if (!byDay.has(localDayKey(day))) day = addDays(day, -1);
  let count = 0;
  while (byDay.has(localDayKey(day))) {
    count++;
    day = addDays(day, -1);
  }
  return count;
}

/** Rows of a month grid whose first day sits at `lead` (Monday 0). */
export function gridRows(lead: number, days: number): number {
  return Math.ceil((lead + days) / 7);
}

/** The largest bar of any day of the month, at least 1: the bars' common scale. */
export function monthScale(
  bars: readonly (readonly number[] | null)[],
): number {
  let longest = 1;
  for (const day of bars)
    for (const value of day ?? []) longest = Math.max(longest, value);
  return longest;
}

/** The sum of the words of every loaded row. */
export function totalWords(rows: readonly UsageEntry[]): number {
  return rows.reduce((sum, row) => sum + row.words, 0);
}
