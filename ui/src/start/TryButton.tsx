import { Mic } from "lucide-react";
import { pillLook } from "../overlay/pillLook";
import { StageStrip } from "../overlay/StageStrip";
import { useAppStore, useTexts } from "../store";
import { cn } from "../widgets/cn";

export interface TryButtonProps {
  /** A result or an error is on the page: the button offers another go. */
  again: boolean;
  onClick: () => void;
  className?: string;
}

const LAYER =
  "absolute inset-0 flex items-center transition-opacity duration-200";

/** Starts and stops a dictation from inside the window; shows it while it runs. */
export function TryButton({ again, onClick, className }: TryButtonProps) {
  const t = useTexts();
  const stage = useAppStore((state) => state.status.stage);
  const startedAt = useAppStore((state) => state.status.startedAt);
  const level = useAppStore((state) => state.level);
  const locale = useAppStore((state) => state.locale);
  const running = stage === "recording" || stage === "transcribing";
  const busy = stage === "transcribing";
  const idleLabel = again ? t.start.tryIt : t.start.tryHere;
  const label =
    stage === "recording"
      ? t.start.stop
      : stage === "transcribing"
        ? t.start.transcribing
        : idleLabel;

  return (
    <button
      type="button"
      data-tour="try"
      data-stage={stage}
      aria-label={label}
      // Not `disabled`: that would throw the keyboard focus out of the button
      // for the seconds of transcribing, and a keyboard user would have to
      // find their way back to it.
      aria-disabled={busy || undefined}
      onClick={busy ? undefined : onClick}
      className={cn(
        "relative h-14 w-80 max-w-full shrink-0 cursor-pointer overflow-hidden rounded-full text-sm font-medium outline-none",
        "focus-visible:ring-[3px] focus-visible:ring-ring/50 aria-disabled:cursor-default",
        running
          ? pillLook(stage)
          : "border border-transparent bg-primary text-primary-foreground shadow-xs transition-colors duration-300 hover:bg-primary/90",
        className,
      )}
    >
      {/* Both faces stay mounted so that one fades out as the other fades in. */}
      <span
        aria-hidden="true"
        className={cn(
          LAYER,
          "justify-center gap-2",
          running ? "opacity-0" : "opacity-100",
        )}
      >
        <Mic className="size-4" />
        {idleLabel}
      </span>
      <span
        aria-hidden="true"
        className={cn(LAYER, "px-6", running ? "opacity-100" : "opacity-0")}
      >
        <StageStrip
          stage={stage}
          level={level}
          locale={locale}
          startedAt={startedAt}
          stoppable
        />
      </span>
    </button>
  );
}
