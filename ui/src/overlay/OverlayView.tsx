import { LoaderCircle } from "lucide-react";
import { stage as stageTexts } from "../texts/stage";
import { cn } from "../widgets/cn";
import { useOverlayStore } from "./overlayStore";
import { pillLook } from "./pillLook";
import { StageStrip } from "./StageStrip";

/**
 * What the overlay window shows: one pill with the dictation's strip. Where
 * no compositor runs, the window is cut to this pill's padding, height and
 * rounding as src/lib/config.cpp repeats them: change both together.
 */
export function OverlayView() {
  const stage = useOverlayStore((state) => state.status.stage);
  const startedAt = useOverlayStore((state) => state.status.startedAt);
  const level = useOverlayStore((state) => state.level);
  const locale = useOverlayStore((state) => state.locale);
  const quitting = useOverlayStore((state) => state.quitting);
  return (
    <div
      data-window="overlay"
      className="overlay-view flex h-screen w-screen items-center justify-center p-3"
    >
      <div
        data-part="pill"
        className={cn(
          "flex h-[52px] w-full items-center rounded-full px-5 shadow-lg",
          pillLook(stage),
        )}
      >
        {quitting ? (
          // The user quit while dictating: the pill says why the program has
          // not gone yet, until it has.
          <div
            data-part="keeping"
            className="flex w-full min-w-0 items-center gap-3"
          >
            <LoaderCircle
              aria-hidden="true"
              className="size-4 shrink-0 animate-spin opacity-70"
            />
            <span className="min-w-0 flex-1 text-[13px] leading-tight">
              {stageTexts[locale].keeping}
            </span>
          </div>
        ) : (
          <StageStrip
            stage={stage}
            level={level}
            locale={locale}
            startedAt={startedAt}
          />
        )}
      </div>
    </div>
  );
}
