// What the calendar says about a month in words: the figures' texts, the
// month's names, and the record the share card is drawn from.
import { localDayKey } from "../history/days";
import type { Texts } from "../texts";
import {
  addDays,
  daysInMonth,
  dayBars,
  hoursAndMinutes,
  monthFigures,
  savedMinutes,
  spokenMinutes,
  startOfMonth,
  weekdayOffset,
  type DayUsage,
} from "./usage";

export type NumberLocale = "zh-CN" | "en";

export interface Stat {
  value: string;
  label: string;
}

/** The record the share card draws, in the order the card reads it. */
export interface CardData {
  when: string;
  words: string;
  unit: string;
  stats: Stat[];
  month: string;
  weekdays: string[];
  lead: number;
  /** Per day of the month: null after today, else its bar values. */
  days: (number[] | null)[];
  name: string;
  site: string;
  scan: readonly string[];
}

/** The maker's address as the card prints it. */
export const SITE = "quillowind.app";

// A number formatter is costly to make and the heat map writes hundreds of
// numbers per redraw: one per locale.
const numberFormats = new Map<NumberLocale, Intl.NumberFormat>();

export function groupDigits(n: number, locale: NumberLocale): string {
  let format = numberFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale);
    numberFormats.set(locale, format);
  }
  return format.format(n);
}

/** The month alone: "March", or "3月" in Chinese. */
export function monthName(month: Date, locale: NumberLocale): string {
  return new Intl.DateTimeFormat(locale, {
    month: locale === "zh-CN" ? "numeric" : "long",
  }).format(month);
}

/** The month with its year: "March 2026", "2026年3月". */
export function monthTitle(month: Date, locale: NumberLocale): string {
  return new Intl.DateTimeFormat(locale, {
    month: "long",
    year: "numeric",
  }).format(month);
}

/** The seven narrow weekday names, Monday first. */
export function narrowWeekdays(locale: NumberLocale): string[] {
  const format = new Intl.DateTimeFormat(locale, { weekday: "narrow" });
  // 5 January 2026 is a Monday.
  return Array.from({ length: 7 }, (_, i) =>
    format.format(new Date(2026, 0, 5 + i)),
  );
}

export interface MonthStats {
  spoken: Stat;
  /** Absent when typing would not have taken longer. */
  saved: Stat | null;
  dictations: Stat;
}

/** The month's figures as value and label texts. */
export function monthStats(
  figures: { words: number; dictations: number; audioMs: number },
  texts: Texts,
  locale: NumberLocale,
): MonthStats {
  const spoken = hoursAndMinutes(spokenMinutes(figures.audioMs));
  const savedBy = savedMinutes(figures.words, figures.audioMs);
  const saved = hoursAndMinutes(Math.max(savedBy, 0));
  return {
    spoken: {
      value: texts.calendar.spoken(spoken.h, spoken.m),
      label: texts.calendar.spokenLabel,
    },
    saved:
      savedBy > 0
        ? {
            value: texts.calendar.saved(saved.h, saved.m),
            label: texts.calendar.savedLabel,
          }
        : null,
    dictations: {
      value: texts.calendar.dictations(groupDigits(figures.dictations, locale)),
      label: texts.calendar.dictationsLabel,
    },
  };
}

/** Each day's bars of the month, null for a day after today. */
export function monthBars(
  byDay: ReadonlyMap<string, DayUsage>,
  month: Date,
  today: Date,
): (number[] | null)[] {
  const first = startOfMonth(month);
  return Array.from({ length: daysInMonth(first) }, (_, i) => {
    const day = addDays(first, i);
    if (day > today) return null;
    const usage = byDay.get(localDayKey(day));
    return dayBars(usage ? usage.rows.map((row) => row.words) : []);
  });
}

/** The share card's record for the shown month. */
export function cardData(
  byDay: ReadonlyMap<string, DayUsage>,
  month: Date,
  today: Date,
  texts: Texts,
  locale: NumberLocale,
): CardData {
  const figures = monthFigures(byDay, month);
  const stats = monthStats(figures, texts, locale);
  return {
    when: texts.calendar.youSaid(monthName(month, locale)),
    words: groupDigits(figures.words, locale),
    unit: texts.calendar.words,
    stats: [
      stats.spoken,
      ...(stats.saved ? [stats.saved] : []),
      stats.dictations,
    ],
    month: monthTitle(month, locale),
    weekdays: narrowWeekdays(locale),
    lead: weekdayOffset(startOfMonth(month)),
    days: monthBars(byDay, month, today),
    name: texts.calendar.brand,
    site: SITE,
    scan: texts.calendar.scan,
  };
}
