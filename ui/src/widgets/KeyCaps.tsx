import {
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  CornerDownLeft,
  type LucideIcon,
} from "lucide-react";
import { Fragment, type ReactNode } from "react";
import { cn } from "./cn";

const ICON_KEYS: { readonly [label: string]: LucideIcon } = {
  "↑": ArrowUp,
  "↓": ArrowDown,
  "←": ArrowLeft,
  "→": ArrowRight,
  "↩": CornerDownLeft,
};

export interface KeyCapsProps {
  keys: readonly string[];
  size?: "normal" | "large";
  className?: string;
}

/** Keys drawn as key caps, joined by "+" as they are pressed together. */
export function KeyCaps({ keys, size = "normal", className }: KeyCapsProps) {
  return (
    <span className={cn("inline-flex items-center gap-1 align-middle", className)}>
      {keys.map((label, index) => {
        const Icon = ICON_KEYS[label];
        return (
          <Fragment key={index}>
            {index > 0 && <span className="text-muted-foreground">+</span>}
            <kbd
              className={cn(
                "inline-flex h-5 min-w-5 items-center justify-center rounded border border-b-2 border-border bg-muted px-1 font-mono leading-none text-foreground",
                size === "large" ? "text-[11.5px]" : "text-[11px]",
              )}
            >
              {Icon ? (
                <Icon role="img" aria-label={label} className="size-3" />
              ) : (
                label
              )}
            </kbd>
          </Fragment>
        );
      })}
    </span>
  );
}

/**
 * A sentence with key caps where it says "{keys}"; with no keys, the
 * placeholder stands there instead.
 */
export function withKeys(
  text: string,
  keys: readonly string[],
  placeholder?: string,
): ReactNode {
  const marker = "{keys}";
  const at = text.indexOf(marker);
  if (at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      {keys.length > 0 ? (
        <KeyCaps keys={keys} />
      ) : (
        <span className="machine">{placeholder}</span>
      )}
      {text.slice(at + marker.length)}
    </>
  );
}
