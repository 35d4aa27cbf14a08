// The chosen day below the grid: its takes, or what is left of it.
import { dayLabel, localDayKey } from "../history/days";
import { DayHeader } from "../history/DayHeader";
import { TakeItem } from "../history/TakeItem";
import { useDocumentLocale, useTexts } from "../store";
import type { Folder, Take } from "../types";
import { groupDigits } from "./cardData";
import type { DayUsage } from "./usage";

export interface DaySectionProps {
  day: Date;
  today: Date;
  usage: DayUsage | undefined;
  takes: readonly Take[] | null;
  folders: readonly Folder[];
  onChanged: () => void;
}

export function DaySection({
  day,
  today,
  usage,
  takes,
  folders,
  onChanged,
}: DaySectionProps) {
  const t = useTexts();
  const locale = useDocumentLocale();
  const label = dayLabel(localDayKey(day), today, t, locale);
  if (takes !== null && takes.length > 0) {
    return (
      <section data-part="chosen-day" className="mt-6">
        <DayHeader
          label={label}
          ids={takes.map((take) => take.id)}
          onChanged={onChanged}
        />
        {takes.map((take) => (
          <TakeItem
            key={take.id}
            take={take}
            folders={folders}
            showFolder
            onChanged={onChanged}
          />
        ))}
      </section>
    );
  }
  return (
    <section data-part="chosen-day" className="mt-6 pl-7">
      <h2 className="text-[13px] font-semibold">{label.heading}</h2>
      <p
        className="mt-1 text-[13px] text-muted-foreground"
        data-part="day-note"
      >
        {usage
          ? t.calendar.deleted(
              usage.rows.length,
              groupDigits(usage.words, locale),
            )
          : t.calendar.nothing}
      </p>
    </section>
  );
}
