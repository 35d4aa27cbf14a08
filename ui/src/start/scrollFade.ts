import type { CSSProperties } from "react";

/** Which edges of a scrolled text hide more of it. */
export type ScrollFade = "none" | "top" | "bottom" | "both";

export interface ScrollBox {
  scrollTop: number;
  clientHeight: number;
  scrollHeight: number;
}

export function scrollFade({
  scrollTop,
  clientHeight,
  scrollHeight,
}: ScrollBox): ScrollFade {
  const above = scrollTop > 0;
  // A pixel of slack: fractional layout sizes round differently per engine.
  const below = scrollTop + clientHeight < scrollHeight - 1;
  if (above && below) return "both";
  if (above) return "top";
  return below ? "bottom" : "none";
}

const MASKS: { readonly [F in ScrollFade]: string | undefined } = {
  none: undefined,
  top: "linear-gradient(to bottom, transparent 0, #000 2rem)",
  bottom:
    "linear-gradient(to bottom, #000 calc(100% - 2rem), transparent 100%)",
  both: "linear-gradient(to bottom, transparent 0, #000 2rem, #000 calc(100% - 2rem), transparent 100%)",
};

/** Masks the edges that hide content, so the text visibly goes on there. */
export function fadeMask(fade: ScrollFade): CSSProperties {
  const mask = MASKS[fade];
  return mask ? { maskImage: mask, WebkitMaskImage: mask } : {};
}
