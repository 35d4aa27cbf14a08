import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useDocumentLocale, useTexts } from "../store";
import type { Folder, Take } from "../types";
import { dayLabel, groupByDay } from "./days";
import { DayHeader } from "./DayHeader";
import { TakeItem } from "./TakeItem";

/** Takes drawn at first; scrolling near the end draws this many more. */
export const TAKES_PER_STEP = 40;
// How close to the end, in pixels, the next step is drawn.
const NEAR_END = 800;

export interface TakeListProps {
  takes: readonly Take[];
  folders: readonly Folder[];
  showFolder: boolean;
  /** Changes when the filter changes: drawing starts again from the top. */
  filterKey: string;
  onChanged: () => void;
  /** Whether more takes may be asked for once all loaded ones are drawn. */
  more: boolean;
  onMore: () => void;
}

/**
 * The takes by local day, newest first. Only as many are drawn as the reader
 * has scrolled to, so a long history opens and scrolls as fast as a short one.
 */
export const TakeList = memo(function TakeList({
  takes,
  folders,
  showFolder,
  filterKey,
  onChanged,
  more,
  onMore,
}: TakeListProps) {
  const t = useTexts();
  const locale = useDocumentLocale();
  const [drawn, setDrawn] = useState(TAKES_PER_STEP);
  const end = useRef<HTMLDivElement>(null);
  const groups = useMemo(() => groupByDay(takes), [takes]);

  useEffect(() => setDrawn(TAKES_PER_STEP), [filterKey]);

  // Following the scrolling column, which is the nearest scrolling ancestor.
  useEffect(() => {
    const marker = end.current;
    const column = marker?.closest<HTMLElement>("[data-scroller]");
    if (!marker || !column) return;
    const check = () => {
      const left = column.scrollHeight - column.scrollTop - column.clientHeight;
      if (left > NEAR_END) return;
      if (drawn < takes.length) setDrawn((n) => n + TAKES_PER_STEP);
      else if (more) onMore();
    };
    check();
    column.addEventListener("scroll", check, { passive: true });
    return () => column.removeEventListener("scroll", check);
  }, [drawn, takes.length, more, onMore]);

  const now = new Date();
  let budget = drawn;
  const shown = [];
  for (const group of groups) {
    if (budget <= 0) break;
    const part = group.takes.slice(0, budget);
    budget -= part.length;
    shown.push({ group, part });
  }

  return (
    <div className="pr-4 pl-2">
      {shown.map(({ group, part }) => (
        <section key={group.key} data-day={group.key} className="mb-3">
          <DayHeader
            label={dayLabel(group.key, now, t, locale)}
            ids={group.takes.map((take) => take.id)}
            onChanged={onChanged}
          />
          {part.map((take) => (
            <TakeItem
              key={take.id}
              take={take}
              folders={folders}
              showFolder={showFolder}
              onChanged={onChanged}
            />
          ))}
        </section>
      ))}
      <div ref={end} data-part="list-end" />
    </div>
  );
});
