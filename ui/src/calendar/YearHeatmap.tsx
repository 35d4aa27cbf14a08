// The last 53 weeks, a column per week from Monday down, each day coloured by
// how much was said. Hovering a day names it in a small tag above it.
import { memo, useRef, useState } from "react";
import { dayLabel, dayOfKey, localDayKey } from "../history/days";
import { useDocumentLocale, useTexts } from "../store";
import { groupDigits } from "./cardData";
import {
  addDays,
  HEATMAP_CELLS,
  heatLevel,
  heatmapStart,
  type DayUsage,
} from "./usage";

export const LEVEL_CLASSES = [
  "bg-usage-0",
  "bg-usage-1",
  "bg-usage-2",
  "bg-usage-3",
  "bg-usage-4",
] as const;

// How near an edge of the grid, in pixels, a tag turns to stay inside it.
const EDGE = 80;

export type TagAlign = "left" | "right" | "centre";

/** Which way a tag anchored at `centre` (from the grid's left) reads. */
export function tagAlign(centre: number, gridWidth: number): TagAlign {
  if (centre <= EDGE) return "left";
  if (centre >= gridWidth - EDGE) return "right";
  return "centre";
}

interface Tag {
  label: string;
  x: number;
  y: number;
  align: TagAlign;
}

export interface YearHeatmapProps {
  byDay: ReadonlyMap<string, DayUsage>;
  /** Today's key: the map is redrawn when the rows or the day change, not on every redraw around it. */
  todayKey: string;
}

export const YearHeatmap = memo(function YearHeatmap({
  byDay,
  todayKey,
}: YearHeatmapProps) {
  const today = dayOfKey(todayKey);
  const t = useTexts();
  const locale = useDocumentLocale();
  const grid = useRef<HTMLDivElement>(null);
  const [tag, setTag] = useState<Tag | null>(null);
  const first = heatmapStart(today);

  const show = (target: HTMLElement, label: string) => {
    const box = grid.current?.getBoundingClientRect();
    if (!box) return;
    const square = target.getBoundingClientRect();
    const x = square.left + square.width / 2 - box.left;
    setTag({
      label,
      x,
      y: square.top - box.top - 6,
      align: tagAlign(x, box.width),
    });
  };

  const cells = Array.from({ length: HEATMAP_CELLS }, (_, i) => {
    const day = addDays(first, i);
    if (day > today) return <span key={i} className="aspect-square" />;
    const key = localDayKey(day);
    const words = byDay.get(key)?.words ?? 0;
    const label = `${dayLabel(key, today, t, locale).name} · ${t.calendar.dayWords(groupDigits(words, locale))}`;
    return (
      <span
        key={i}
        role="img"
        aria-label={label}
        data-day={key}
        data-level={heatLevel(words)}
        className={`aspect-square rounded-[2px] ${LEVEL_CLASSES[heatLevel(words)]}`}
        onMouseEnter={(event) => show(event.currentTarget, label)}
      />
    );
  });

  return (
    <div className="relative">
      <div
        ref={grid}
        data-part="heatmap"
        onMouseLeave={() => setTag(null)}
        className="grid grid-flow-col grid-cols-[repeat(53,minmax(0,1fr))] grid-rows-7 gap-[3px]"
      >
        {cells}
      </div>
      {tag && (
        <div
          role="tooltip"
          className="pointer-events-none absolute z-10 rounded bg-foreground px-1.5 py-0.5 text-[11px] whitespace-nowrap text-background"
          style={{
            left: tag.x,
            top: tag.y,
            transform: `translate(${tag.align === "left" ? "0" : tag.align === "right" ? "-100%" : "-50%"}, -100%)`,
          }}
        >
          {tag.label}
        </div>
      )}
    </div>
  );
});

/** The legend under the heat map: the five colours from less to more. */
export function HeatLegend() {
  const t = useTexts();
  return (
    <div className="mt-2 flex items-center justify-end gap-1 text-[11px] text-muted-foreground">
      <span className="mr-1">{t.calendar.less}</span>
      {LEVEL_CLASSES.map((colour) => (
        <span key={colour} className={`size-2.5 rounded-[2px] ${colour}`} />
      ))}
      <span className="ml-1">{t.calendar.more}</span>
    </div>
  );
}
