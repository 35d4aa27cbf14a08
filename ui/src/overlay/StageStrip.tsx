import { LoaderCircle } from "lucide-react";
import { stage as stageTexts } from "../texts/stage";
import type { Locale, Stage } from "../types";
import { cn } from "../widgets/cn";
import { formatElapsed, useElapsed } from "./elapsed";
import { LevelMeter } from "./LevelMeter";

export interface StageStripProps {
  stage: Stage;
  level: number;
  /** The language of the word shown after a run. */
  locale: Locale;
  /** Shows the stop square while recording: the strip is inside a stop button. */
  stoppable?: boolean;
  /** When the recording began (`Date.now()`), if it began before the page knew. */
  startedAt?: number;
}

function StageCell({
  stage,
  locale,
  startedAt,
}: {
  stage: Stage;
  locale: Locale;
  startedAt?: number;
}) {
  const t = stageTexts[locale];
  const elapsed = useElapsed(stage === "recording", startedAt);
  switch (stage) {
    case "recording":
      return formatElapsed(elapsed);
    case "transcribing":
      return (
        <LoaderCircle aria-hidden="true" className="size-4 animate-spin" />
      );
    case "done":
      return t.done;
    case "error":
      return t.failed;
    default:
      return null;
  }
}

/** Stage, level and time side by side: the content of the dictation pill. */
export function StageStrip({
  stage,
  level,
  locale,
  stoppable = false,
  startedAt,
}: StageStripProps) {
  return (
    <div className="flex w-full min-w-0 items-center gap-3">
      {stoppable && (
        <span
          aria-hidden="true"
          data-part="stop"
          className={cn(
            "size-3 shrink-0 rounded-[2px] bg-current transition-opacity duration-200",
            stage === "recording" ? "opacity-100" : "opacity-0",
          )}
        />
      )}
      <div className="min-w-0 flex-1">
        <LevelMeter stage={stage} level={level} compact height={22} />
      </div>
      <span
        data-part="stage"
        className={cn(
          "machine flex w-9 shrink-0 items-center justify-center",
          stage === "error" ? "text-destructive" : "opacity-70",
        )}
      >
        <StageCell stage={stage} locale={locale} startedAt={startedAt} />
      </span>
    </div>
  );
}
