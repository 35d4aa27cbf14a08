import type { ComponentProps } from "react";
import { useTexts } from "../store";
import { cn } from "../widgets/cn";

export type ResultTextProps = Omit<ComponentProps<"div">, "children"> & {
  text: string;
};

/**
 * A dictated text in the box that scrolls it, as the panel and the full-text
 * dialog show it. The box takes the keyboard focus, so the arrow and page keys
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
      <p className="m-0 text-left text-[15px] leading-[1.65] whitespace-pre-wrap select-text [overflow-wrap:anywhere]">
        {text}
      </p>
    </div>
  );
}
