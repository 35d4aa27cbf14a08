// The account record as the views read it. The record comes from the service
// as it was sent: every member is read defensively, so that a missing or
// odd value shows as absent instead of breaking a view.
import type { Account, Locale } from "../types";
import { planName } from "../locale";
import type { Texts } from "../texts";

export interface AccountInfo {
  planId: string;
  planName: string;
  /** The plan's monthly words; null is unlimited. */
  monthlyWords: number | null;
  /** Words left this period (null from the service reads as 0). */
  remainingWords: number;
  topupWords: number;
  periodEnd: string | null;
  planEndsAt: string | null;
  nextPlanId: string | null;
  nextPlanName: string | null;
  nextPlanStartsAt: string | null;
  phone: string | null;
  email: string | null;
}

const text = (value: unknown): string | null =>
  typeof value === "string" && value !== "" ? value : null;

const count = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

export function readAccount(record: Account): AccountInfo {
  return {
    planId: text(record.plan_id) ?? "free",
    planName: text(record.plan_name) ?? text(record.plan_id) ?? "",
    monthlyWords: count(record.monthly_words),
    remainingWords: count(record.remaining_words) ?? 0,
    topupWords: count(record.topup_words) ?? 0,
    periodEnd: text(record.period_end),
    planEndsAt: text(record.plan_ends_at),
    nextPlanId: text(record.next_plan_id),
    nextPlanName: text(record.next_plan_name),
    nextPlanStartsAt: text(record.next_plan_starts_at),
    phone: text(record.phone),
    email: text(record.email),
  };
}

export const isFree = (info: AccountInfo) => info.planId === "free";

/** The plan's name in the page's language, else the service's. */
export function planLabel(t: Texts, info: AccountInfo): string {
  return planName(t, info.planId, info.planName);
}

export interface Ending {
  daysLeft: number;
  /** The end time as the service sent it: the reminder's key is made of it. */
  endsAt: string;
}

const DAY_MS = 86_400_000;

/**
 * A paid plan that ends within `days` days and has nothing bought to follow
 * it; null otherwise.
 */
export function planEnding(
  info: AccountInfo,
  days: number,
  now: number = Date.now(),
): Ending | null {
  if (isFree(info) || info.planEndsAt === null || info.nextPlanId !== null) return null;
  const end = Date.parse(info.planEndsAt);
  if (Number.isNaN(end)) return null;
  const left = end - now;
  if (left <= 0 || left > days * DAY_MS) return null;
  return { daysLeft: Math.floor(left / DAY_MS), endsAt: info.planEndsAt };
}

/** The user has used up the month's words and the packs too. */
export const wordsOut = (info: AccountInfo) =>
  info.monthlyWords !== null && info.remainingWords + info.topupWords <= 0;

function dateOf(value: string | null): Date | null {
  if (value === null) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

const localeTag = (locale: Locale) => (locale === "zh" ? "zh-CN" : "en");

/**
 * Short month and day ("Mar 5", "3月5日"); empty for a missing date. The month and the day are
 * held together by a no-break space: the narrow account menu otherwise wraps "Mar" and "5" onto
 * two lines.
 */
export function shortDate(value: string | null, locale: Locale): string {
  const date = dateOf(value);
  if (!date) return "";
  return date.toLocaleDateString(localeTag(locale), { month: "short", day: "numeric" }).replace(/ /g, "\u00a0");
}

/** Day, short month and, when asked, the year. */
export function longDate(value: string | null, locale: Locale, withYear = true): string {
  const date = dateOf(value);
  if (!date) return "";
  return date.toLocaleDateString(localeTag(locale), {
    day: "numeric",
    month: "short",
    ...(withYear ? { year: "numeric" } : {}),
  });
}

/** Whether the menu offers an upgrade (free, or below a tenth of the month left). */
export function upgradeSuggested(info: AccountInfo): boolean {
  if (isFree(info)) return true;
  const quota = info.monthlyWords;
  return quota !== null && quota > 0 && info.remainingWords / quota < 0.1;
}
