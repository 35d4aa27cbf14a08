// The shown month as a grid of days from Monday, each with its words and bars.
import { localDayKey } from "../history/days";
import { useDocumentLocale, useTexts } from "../store";
import { cn } from "../widgets/cn";
import { groupDigits } from "./cardData";
import { DayBars } from "./DayBars";
import {
  addDays,
  daysInMonth,
  gridRows,
  startOfDay,
  weekdayOffset,
  type DayUsage,
} from "./usage";

export interface MonthGridProps {
  month: Date;
  today: Date;
  chosen: Date;
  byDay: ReadonlyMap<string, DayUsage>;
  /** Each day's bars, null after today. */
  bars: readonly (readonly number[] | null)[];
  longest: number;
  onChoose: (day: Date) => void;
}

export function MonthGrid({
  month,
  today,
  chosen,
  byDay,
  bars,
  longest,
  onChoose,
}: MonthGridProps) {
  const t = useTexts();
  const locale = useDocumentLocale();
  const lead = weekdayOffset(month);
  const days = daysInMonth(month);
  const chosenKey = localDayKey(chosen);
  const todayKey = localDayKey(today);
  const cells = Array.from({ length: gridRows(lead, days) * 7 }, (_, slot) => {
    const k = slot - lead;
    if (k < 0 || k >= days) return <div key={slot} />;
    const day = startOfDay(addDays(month, k));
    const key = localDayKey(day);
    if (bars[k] === null) {
      return (
        <div
          key={slot}
          data-day={key}
          className="p-2 text-[12px] text-muted-foreground/50"
        >
          {k + 1}
        </div>
      );
    }
    const usage = byDay.get(key);
    const isChosen = key === chosenKey;
    return (
      <button
        key={slot}
        type="button"
        data-day={key}
        aria-pressed={isChosen}
        onClick={() => onChoose(day)}
        className={cn(
          "flex min-h-[92px] cursor-pointer flex-col items-start gap-0.5 rounded-lg p-2 text-left outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
          isChosen
            ? "bg-primary text-primary-foreground"
            : "bg-card hover:bg-accent",
        )}
      >
        <span
          className={cn(
            "inline-flex size-6 items-center justify-center rounded-full text-[12px] font-semibold",
            key === todayKey && "bg-foreground text-background",
          )}
        >
          {k + 1}
        </span>
        <span className="h-4 text-[11px] opacity-70">
          {usage ? t.calendar.dayWords(groupDigits(usage.words, locale)) : ""}
        </span>
        <span className="mt-auto flex w-full items-center justify-center">
          {(bars[k]?.length ?? 0) > 0 ? (
            <DayBars values={bars[k]!} longest={longest} />
          ) : (
            <span
              className="my-[15px] size-1 rounded-full bg-current opacity-25"
              data-part="dot"
            />
          )}
        </span>
      </button>
    );
  });
  return (
    <div data-part="month-grid" className="grid grid-cols-7 gap-1.5">
      {cells}
    </div>
  );
}
