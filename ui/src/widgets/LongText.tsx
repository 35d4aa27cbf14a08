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

export type LongTextProps = Omit<ComponentProps<"p">, "children"> & {
  text: string;
  budget: TextBudget;
  /** The text is the start of a longer one, which `onMore` brings. */
  partial?: boolean;
  onMore?: () => void;
};

/**
 * A text of any length in a paragraph that lays out only its start, with "…"
 * and a "Show more" button when there is more. What was shown stays shown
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
  return (
    <>
      <p {...props}>
        {head}
        {cut && "…"}
      </p>
      {cut && (
        <button
          type="button"
          data-part="show-more"
          onClick={() => {
            setScale(scale * GROWTH);
            if (!clamped.cut) onMore?.();
          }}
          className="mt-1 cursor-pointer rounded text-[12px] text-muted-foreground underline-offset-2 outline-none hover:underline focus-visible:ring-[3px] focus-visible:ring-ring/50"
        >
          {t.common.showMore}
        </button>
      )}
    </>
  );
}
