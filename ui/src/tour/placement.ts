// Where the tour's lit window and card go for an element's rectangle. Pure,
// so the geometry is tested without a layout engine.

export const CARD_WIDTH = 300;
export const CARD_GAP = 14;
export const EDGE_MARGIN = 12;

export type Side = "below" | "left" | "above" | "centred";

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export interface Placement {
  /** The lit window; a point of no size when the step has no element. */
  hole: Rect;
  /** The card's position as CSS lengths in px; `centred` means the card centres itself on (left, top). */
  card: { left: number; top?: number; bottom?: number; centred: boolean };
}

/** The lit window and the card for an element's rectangle (null when absent). */
export function placeTour(
  rect: Rect | null,
  side: Side,
  pad: number,
  viewport: Viewport,
): Placement {
  if (rect === null || side === "centred") {
    const point = { left: viewport.width * 0.5, top: viewport.height * 0.4 };
    return {
      hole: { ...point, width: 0, height: 0 },
      card: { ...point, centred: true },
    };
  }
  const hole = {
    left: rect.left - pad,
    top: rect.top - pad,
    width: rect.width + 2 * pad,
    height: rect.height + 2 * pad,
  };
  const wanted =
    side === "left"
      ? rect.left - pad - CARD_GAP - CARD_WIDTH
      : rect.left + rect.width / 2 - CARD_WIDTH / 2;
  const left = Math.max(EDGE_MARGIN, Math.min(wanted, viewport.width - CARD_WIDTH - EDGE_MARGIN));
  switch (side) {
    case "above":
      return {
        hole,
        card: { left, bottom: viewport.height - rect.top + pad + CARD_GAP, centred: false },
      };
    case "left":
      return { hole, card: { left, top: rect.top - pad, centred: false } };
    case "below":
      return {
        hole,
        card: { left, top: rect.top + rect.height + pad + CARD_GAP, centred: false },
      };
  }
}
