import { useCardOffered } from "../account/UpgradeCard";
import { useAppStore, useTexts } from "../store";
import { Button } from "../widgets/Button";
import type { Failure } from "./outcome";

export interface ErrorLineProps {
  error: Failure;
  onOpenSettings: () => void;
  onOpenHistory: () => void;
}

const LINK =
  "cursor-pointer font-medium text-foreground underline-offset-2 hover:underline";

/** Why the last dictation failed, with the one place that can help. */
export function ErrorLine({
  error,
  onOpenSettings,
  onOpenHistory,
}: ErrorLineProps) {
  const t = useTexts();
  const openPlans = useAppStore((state) => state.openPlans);
  const quota = error.code === "quota_exhausted";
  // The upgrade card above already offers the plans when it shows.
  const cardOffered = useCardOffered();
  return (
    <div
      data-part="error"
      className="flex flex-col items-center gap-2 text-center"
    >
      {/* Broken anywhere: a provider's message may be one long word, which would
          otherwise run past the column as a single line. */}
      <p className="m-0 text-[13px] text-muted-foreground [overflow-wrap:anywhere]">
        <span className="select-text">{error.text}</span>
        {!quota && error.link !== null && (
          <>
            {" "}
            {error.link === "history" ? (
              <button type="button" className={LINK} onClick={onOpenHistory}>
                {t.start.recordingSaved}
              </button>
            ) : (
              <button type="button" className={LINK} onClick={onOpenSettings}>
                {t.start.settings}
              </button>
            )}
          </>
        )}
      </p>
      {quota && !cardOffered && (
        <Button size="sm" onClick={() => void openPlans()}>
          {t.start.buyWords}
        </Button>
      )}
    </div>
  );
}
