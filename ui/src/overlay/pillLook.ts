import type { Stage } from "../types";

/**
 * The classes of the dictation pill for a stage: the overlay's pill and the
 * home page's button while it runs a dictation look alike.
 */
export function pillLook(stage: Stage): string {
  const base = "border transition-colors duration-300";
  switch (stage) {
    case "recording":
      return `${base} border-transparent bg-signal text-signal-ink`;
    case "error":
      return `${base} border-destructive/50 bg-card text-foreground`;
    default:
      return `${base} border-border bg-card text-foreground`;
  }
}
