// The history's calendar: the shown month's figures, the year's heat map, the
// month grid with each day's bars, and the chosen day's takes.
import { ChevronLeft, ChevronRight, Share2 } from "lucide-react";
import { useMemo, useState } from "react";
import { localDayKey } from "../history/days";
import { ShareDialog } from "../share/ShareDialog";
import { useDocumentLocale, useTexts } from "../store";
import type { Folder } from "../types";
import { Button } from "../widgets/Button";
import { InfoTip } from "../widgets/Tooltip";
import {
  cardData,
  groupDigits,
  monthBars,
  monthName,
  monthStats,
  monthTitle,
  narrowWeekdays,
  type CardData,
  type Stat,
} from "./cardData";
import { DaySection } from "./DaySection";
import { MonthGrid } from "./MonthGrid";
import { MonthPicker } from "./MonthPicker";
import { useCalendarData } from "./useCalendarData";
import {
  addMonths,
  monthFigures,
  monthKey,
  monthScale,
  startOfDay,
  startOfMonth,
  streak,
  totalWords,
  usageByDay,
  usageFrom,
} from "./usage";
import { HeatLegend, YearHeatmap } from "./YearHeatmap";

export interface CalendarViewProps {
  folders: readonly Folder[];
  /** The history's own reload, after a take changed here. */
  onChanged: () => void;
}

function Figure({ stat }: { stat: Stat }) {
  return (
    <div data-part="figure">
      <div className="text-[17px] font-semibold tabular-nums">{stat.value}</div>
      <div className="text-[12px] opacity-60">{stat.label}</div>
    </div>
  );
}

export function CalendarView({ folders, onChanged }: CalendarViewProps) {
  const t = useTexts();
  const locale = useDocumentLocale();
  // Taken afresh at every redraw: past midnight, the next redraw follows.
  const today = startOfDay(new Date());
  const [shown, setShown] = useState(() => startOfMonth(today));
  const [chosen, setChosen] = useState(today);
  const [card, setCard] = useState<CardData | null>(null);

  const from = usageFrom(today, shown).toISOString();
  const data = useCalendarData(from, chosen);
  const byDay = useMemo(() => usageByDay(data.rows), [data.rows]);

  const figures = monthFigures(byDay, shown);
  const stats = monthStats(figures, t, locale);
  const title = monthTitle(shown, locale);
  const bars = monthBars(byDay, shown, today);
  const atCurrentMonth = monthKey(shown) === monthKey(today);
  const chosenShown = monthKey(chosen) === monthKey(shown);
  const days = streak(byDay, today);

  const reload = () => {
    data.reloadTakes();
    onChanged();
  };

  return (
    <div className="mx-auto max-w-[46rem] px-6 pb-10" data-part="calendar">
      <section
        data-part="month-card"
        className="relative rounded-xl bg-foreground p-6 text-background"
      >
        <Button
          variant="ghost"
          size="sm"
          // Above the faded lines below it, which paint over anything not lifted.
          className="absolute top-4 right-4 z-10 hover:bg-background/15 hover:text-background"
          onClick={() => setCard(cardData(byDay, shown, today, t, locale))}
        >
          <Share2 aria-hidden="true" />
          {t.calendar.share}
        </Button>
        <p className="text-[13px] opacity-70">
          {t.calendar.youSaid(monthName(shown, locale))}
        </p>
        <p className="mt-1 flex items-baseline gap-2">
          <span
            className="text-[44px] leading-none font-semibold tabular-nums"
            data-part="month-words"
          >
            {groupDigits(figures.words, locale)}
          </span>
          <span className="text-[15px] opacity-80">{t.calendar.words}</span>
        </p>
        <div className="mt-5 flex flex-wrap gap-x-9 gap-y-3">
          <Figure stat={stats.spoken} />
          {stats.saved && <Figure stat={stats.saved} />}
          <Figure stat={stats.dictations} />
          <Figure
            stat={{
              value: t.calendar.streak(days),
              label: t.calendar.streakLabel,
            }}
          />
        </div>
      </section>

      <section className="mt-8" data-part="year">
        <div className="mb-3 flex items-baseline justify-between">
          <h2 className="text-[13px] font-semibold">{t.calendar.year}</h2>
          <span
            className="text-[12px] text-muted-foreground"
            data-part="year-total"
          >
            {t.calendar.yearTotal(groupDigits(totalWords(data.rows), locale))}
          </span>
        </div>
        <YearHeatmap byDay={byDay} todayKey={localDayKey(today)} />
        <HeatLegend />
      </section>

      <div className="mt-8 mb-2 flex items-center gap-1">
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t.calendar.previous}
          onClick={() => setShown(addMonths(shown, -1))}
        >
          <ChevronLeft aria-hidden="true" />
        </Button>
        <MonthPicker
          shown={shown}
          today={today}
          title={title}
          onPick={setShown}
        />
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t.calendar.next}
          disabled={atCurrentMonth}
          onClick={() => setShown(addMonths(shown, 1))}
        >
          <ChevronRight aria-hidden="true" />
        </Button>
        <InfoTip
          label={t.calendar.howToRead}
          lines={t.calendar.howToReadLines}
        />
        <Button
          variant="outline"
          size="sm"
          className="ml-auto"
          onClick={() => {
            setShown(startOfMonth(today));
            setChosen(today);
          }}
        >
          {t.history.today}
        </Button>
      </div>
      <div className="mb-1.5 grid grid-cols-7 gap-1.5 text-center text-[11px] text-muted-foreground">
        {narrowWeekdays(locale).map((name, i) => (
          <span key={i}>{name}</span>
        ))}
      </div>
      <MonthGrid
        month={shown}
        today={today}
        chosen={chosen}
        byDay={byDay}
        bars={bars}
        longest={monthScale(bars)}
        onChoose={setChosen}
      />
      {chosenShown && (
        <DaySection
          day={chosen}
          today={today}
          usage={byDay.get(localDayKey(chosen))}
          takes={data.takes}
          folders={folders}
          onChanged={reload}
        />
      )}
      {card && (
        <ShareDialog
          card={card}
          title={title}
          month={monthKey(shown)}
          onClose={() => setCard(null)}
        />
      )}
    </div>
  );
}
