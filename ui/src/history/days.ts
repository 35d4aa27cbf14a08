// Local calendar days for the history: grouping and naming. Days are compared
// as calendar dates, never as spans of 24 hours, so "Yesterday" stays right on
// the days the clocks change.
import type { Texts } from "../texts";
import type { Take } from "../types";

/** "YYYY-MM-DD" of the local calendar day a moment falls on. */
export function localDayKey(moment: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${moment.getFullYear()}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())}`;
}

/** Local midnight of the day a key names. */
export function dayOfKey(key: string): Date {
  const [year, month, day] = key.split("-").map(Number);
  return new Date(year, month - 1, day);
}

export interface DayGroup {
  key: string;
  takes: Take[];
}

/** Takes grouped by local day, groups and takes in list order. */
export function groupByDay(takes: readonly Take[]): DayGroup[] {
  const groups: DayGroup[] = [];
  const byKey = new Map<string, DayGroup>();
  for (const take of takes) {
    const key = localDayKey(new Date(take.createdAt));
    let group = byKey.get(key);
    if (!group) {
      group = { key, takes: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.takes.push(take);
  }
  return groups;
}

// Making a date formatter is far slower than using one, and a long list
// formats a time for every take: each kind is made once per locale.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(
  locale: string,
  options: Intl.DateTimeFormatOptions,
): Intl.DateTimeFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let made = formatters.get(key);
  if (!made) {
    made = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, made);
  }
  return made;
}

export interface DayLabel {
  /** The heading over the day's takes. */
  heading: string;
  /** The day inside sentences ("Delete everything from …?"). */
  name: string;
}

/** How a local day is called, seen from `now`. */
export function dayLabel(
  key: string,
  now: Date,
  texts: Texts,
  locale: "zh-CN" | "en",
): DayLabel {
  if (key === localDayKey(now))
    return { heading: texts.history.today, name: texts.history.today };
  const yesterday = new Date(
    now.getFullYear(),
    now.getMonth(),
    now.getDate() - 1,
  );
  if (key === localDayKey(yesterday)) {
    return { heading: texts.history.yesterday, name: texts.history.yesterday };
  }
  const day = dayOfKey(key);
  const year =
    day.getFullYear() !== now.getFullYear()
      ? ({ year: "numeric" } as const)
      : {};
  const name = formatter(locale, {
    month: "short",
    day: "numeric",
    ...year,
  }).format(day);
  const heading = formatter(locale, {
    weekday: "long",
    month: "short",
    day: "numeric",
    ...year,
  }).format(day);
  return { heading, name };
}

/** The take's local time, two-digit hour and minute. */
export function clockTime(createdAt: string, locale: "zh-CN" | "en"): string {
  return formatter(locale, { hour: "2-digit", minute: "2-digit" }).format(
    new Date(createdAt),
  );
}

/** A duration as minutes, a colon and two-digit seconds. */
export function minutesSeconds(durationMs: number): string {
  const total = Math.round(durationMs / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}
