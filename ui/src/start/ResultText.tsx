import type { ComponentProps } from "react";
import { useTexts } from "../store";
import { cn } from "../widgets/cn";
import { LongText, type TextBudget } from "../widgets/LongText";

/** How much of a result is laid out before "Show more". */
export const RESULT_PREVIEW: TextBudget = { chars: 5_000, lines: 200 };

export type ResultTextProps = Omit<ComponentProps<"div">, "children"> & {
  text: string;
};

/**
 * A dictated text in the box that scrolls it, as the panel and the full-text
 * dialog show it, its start only when it is long. The box takes the keyboard focus, so the arrow and page keys
 * scroll it, and it is named for screen readers.
 */
export function ResultText({ text, className, ...props }: ResultTextProps) {
  const t = useTexts();
  return (
    <div
      role="region"
      aria-label={t.start.result}
      tabIndex={0}
      className={cn(
        "min-h-0 overflow-y-auto rounded-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
        className,
      )}
      {...props}
    >
      <LongText
        text={text}
        budget={RESULT_PREVIEW}
        className="m-0 text-left text-[15px] leading-[1.65] whitespace-pre-wrap select-text [overflow-wrap:anywhere]"
      />
    </div>
  );
}
