import { Info } from "lucide-react";
import { Tooltip as TooltipPrimitive } from "radix-ui";
import type { ReactNode } from "react";
import { cn } from "./cn";

/** Tooltips open at once: they label icon buttons people hover to read. */
export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <TooltipPrimitive.Provider delayDuration={0}>
      {children}
    </TooltipPrimitive.Provider>
  );
}

export interface TooltipProps {
  content: ReactNode;
  children: ReactNode;
  side?: "top" | "bottom" | "left" | "right";
  className?: string;
}

/** A short label next to its trigger (the single child, which it wraps). */
export function Tooltip({ content, children, side = "top", className }: TooltipProps) {
  return (
    <TooltipProvider>
      <TooltipPrimitive.Root>
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content
            side={side}
            sideOffset={8}
            className={cn(
              "z-50 w-fit rounded-md border bg-background px-3 py-1.5 text-[12px] text-foreground shadow-md",
              className,
            )}
          >
            {content}
            <TooltipPrimitive.Arrow className="fill-background" />
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipProvider>
  );
}

export interface InfoTipProps {
  label: string;
  lines: readonly string[];
}

/** A small info button whose tooltip lists a few lines of explanation. */
export function InfoTip({ label, lines }: InfoTipProps) {
  return (
    <TooltipProvider>
      <TooltipPrimitive.Root>
        <TooltipPrimitive.Trigger asChild>
          <button
            type="button"
            aria-label={label}
            className="inline-flex size-5 items-center justify-center rounded-full text-muted-foreground outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
          >
            <Info className="size-3.5" />
          </button>
        </TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content
            side="bottom"
            align="start"
            sideOffset={8}
            className="z-50 w-72 rounded-md border bg-popover px-3 py-2 text-[12px] text-popover-foreground shadow-md"
          >
            <ul className="list-disc space-y-1 pl-4">
              {lines.map((line, index) => (
                <li key={index}>{line}</li>
              ))}
            </ul>
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipProvider>
  );
}
