// The month grid's title button: a popover of a year's twelve months, marked
// where anything was said.
import { ChevronDown, ChevronLeft, ChevronRight } from "lucide-react";
import { Popover } from "radix-ui";
import { useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { useDocumentLocale, useTexts } from "../store";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import { monthKey } from "./usage";

export interface MonthPickerProps {
  /** The shown month's first day. */
  shown: Date;
  today: Date;
  title: string;
  onPick: (month: Date) => void;
}

/** The earliest year the picker goes back to. */
export function earliestYear(months: ReadonlySet<string>, today: Date): number {
  const sorted = [...months].sort();
  return sorted.length > 0
    ? Number(sorted[0].slice(0, 4))
    : today.getFullYear();
}

export function MonthPicker({ shown, today, title, onPick }: MonthPickerProps) {
  const t = useTexts();
  const locale = useDocumentLocale();
  const [open, setOpen] = useState(false);
  const [year, setYear] = useState(shown.getFullYear());
  const [months, setMonths] = useState<ReadonlySet<string>>(new Set());

  const onOpenChange = (next: boolean) => {
    setOpen(next);
    if (!next) return;
    setYear(shown.getFullYear());
    Api.usageMonths().then(
      (list) => setMonths(new Set(list)),
      (failure: unknown) => toast.error(errorText(failure)),
    );
  };

  const earliest = earliestYear(months, today);
  const short = new Intl.DateTimeFormat(locale, { month: "short" });
  return (
    <Popover.Root open={open} onOpenChange={onOpenChange}>
      <Popover.Trigger asChild>
        <Button
          variant="ghost"
          size="sm"
          aria-label={t.calendar.pickMonth}
          className="text-[15px] font-semibold"
        >
          {title}
          <ChevronDown className="size-3.5 opacity-60" aria-hidden="true" />
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          sideOffset={6}
          align="start"
          aria-label={t.calendar.pickMonth}
          className="z-50 w-64 rounded-lg border bg-popover p-3 text-popover-foreground shadow-md outline-none"
        >
          <div className="mb-2 flex items-center justify-between">
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={t.calendar.previousYear}
              disabled={year <= earliest}
              onClick={() => setYear(year - 1)}
            >
              <ChevronLeft aria-hidden="true" />
            </Button>
            <span
              className="text-[13px] font-semibold tabular-nums"
              data-part="picker-year"
            >
              {year}
            </span>
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={t.calendar.nextYear}
              disabled={year >= today.getFullYear()}
              onClick={() => setYear(year + 1)}
            >
              <ChevronRight aria-hidden="true" />
            </Button>
          </div>
          <div className="grid grid-cols-3 gap-1">
            {Array.from({ length: 12 }, (_, m) => {
              const month = new Date(year, m, 1);
              const current = monthKey(month) === monthKey(shown);
              const used = months.has(monthKey(month));
              return (
                <button
                  key={m}
                  type="button"
                  disabled={month > today}
                  aria-pressed={current}
                  data-used={used || undefined}
                  onClick={() => {
                    onPick(month);
                    setOpen(false);
                  }}
                  className={cn(
                    "relative h-9 cursor-pointer rounded-md text-[13px] outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-default disabled:opacity-40",
                    current
                      ? "bg-foreground text-background"
                      : "hover:bg-accent",
                  )}
                >
                  {short.format(month)}
                  {used && (
                    <span
                      aria-hidden="true"
                      className={cn(
                        "absolute bottom-1 left-1/2 size-1 -translate-x-1/2 rounded-full",
                        current ? "bg-background" : "bg-usage-4",
                      )}
                    />
                  )}
                </button>
              );
            })}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
