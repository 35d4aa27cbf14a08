import { useMemo, useState, type ComponentProps } from "react";
import { useTexts } from "../store";
import { clampText } from "./clampText";

/** How much of a text is laid out at first. */
export interface TextBudget {
  chars: number;
  lines: number;
}

// Each "Show more" lays out this many times as much as before: a few presses
// reach the end of even a megabyte, and each press costs no more than it shows.
const GROWTH = 10;

const BUTTON =
  "cursor-pointer rounded text-[12px] text-muted-foreground underline-offset-2 outline-none hover:underline focus-visible:ring-[3px] focus-visible:ring-ring/50";

export type LongTextProps = Omit<ComponentProps<"p">, "children"> & {
  text: string;
  budget: TextBudget;
  /** The text is the start of a longer one, which `onMore` brings. */
  partial?: boolean;
  onMore?: () => void;
};

/**
 * A text of any length in a paragraph that lays out only its start, with "…"
 * and a "Show more" button when there is more, and once more is shown a
 * "Show less" that goes back to the start alone. What was shown stays shown
 * when the text is replaced by its whole.
 */
export function LongText({
  text,
  budget,
  partial = false,
  onMore,
  ...props
}: LongTextProps) {
  const t = useTexts();
  const [scale, setScale] = useState(1);
  const clamped = useMemo(
    () => clampText(text, budget.chars * scale, budget.lines * scale),
    [text, budget.chars, budget.lines, scale],
  );
  const { head } = clamped;
  const cut = clamped.cut || partial;
  // Less is only offered where the start alone is less than what is shown.
  const shortens = useMemo(
    () => scale > 1 && clampText(text, budget.chars, budget.lines).cut,
    [text, budget.chars, budget.lines, scale],
  );
  return (
    <>
      <p {...props}>
        {head}
        {cut && "…"}
      </p>
      {(cut || shortens) && (
        <div className="mt-1 flex gap-3">
          {cut && (
            <button
              type="button"
              data-part="show-more"
              onClick={() => {
                setScale(scale * GROWTH);
                if (!clamped.cut) onMore?.();
              }}
              className={BUTTON}
            >
              {t.common.showMore}
            </button>
          )}
          {shortens && (
            <button
              type="button"
              data-part="show-less"
              onClick={() => setScale(1)}
              className={BUTTON}
            >
              {t.common.showLess}
            </button>
          )}
        </div>
      )}
    </>
  );
}
