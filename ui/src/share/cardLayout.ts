// The share card's fixed geometry: where the month grid's cells and bars go
// on the 1,080 × 1,440 picture, whatever the window's size.

export const CARD_WIDTH = 1_080;
export const CARD_HEIGHT = 1_440;
export const MARGIN = 76;
export const BAND_HEIGHT = 470;
export const ROW_GAP = 12;
export const GRID_TOP = 651;
export const GRID_HEIGHT = 504;
export const COLUMN_STEP = 940 / 7;
export const CELL_WIDTH = 856 / 7;
export const BAR_AREA_WIDTH = 660 / 7;
export const BAR_INSET = 14;
export const BAR_GAP = 4;
export const MAX_BAR_WIDTH = 7;

export const COLOURS = {
  paper: "#f3f0e3",
  ink: "#15110d",
  cell: "#fefdf7",
  muted: "#56524b",
} as const;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function gridRowCount(lead: number, days: number): number {
  return Math.ceil((lead + days) / 7);
}

export function rowHeight(rows: number): number {
  return (GRID_HEIGHT - (rows - 1) * ROW_GAP) / rows;
}

/** The cell of day `k` (0-based) of a month whose first day sits at `lead`. */
export function dayCell(k: number, lead: number, rows: number): Rect {
  const slot = lead + k;
  const height = rowHeight(rows);
  return {
    x: MARGIN + (slot % 7) * COLUMN_STEP,
    y: GRID_TOP + Math.floor(slot / 7) * (height + ROW_GAP),
    width: CELL_WIDTH,
    height,
  };
}

/** The vertical middle of a cell's bar area. */
export function barCentre(cell: Rect): number {
  return cell.y + 46 + (cell.height - 58) / 2;
}

export function barWidth(count: number): number {
  return Math.min(
    MAX_BAR_WIDTH,
    (BAR_AREA_WIDTH - BAR_GAP * (count - 1)) / count,
  );
}

/**
 * A day's bars in its cell, centred in the bar area; each at least as tall as
 * it is wide, so the smallest is a round pill, not a sliver.
 */
export function barRects(
  values: readonly number[],
  scale: number,
  cell: Rect,
): Rect[] {
  const n = values.length;
  if (n === 0) return [];
  const width = barWidth(n);
  const group = n * width + (n - 1) * BAR_GAP;
  const left = cell.x + BAR_INSET + (BAR_AREA_WIDTH - group) / 2;
  const room = cell.height - 58;
  const centre = barCentre(cell);
  return values.map((value, j) => {
    const height = Math.max(width, Math.sqrt(value / scale) * room);
    return {
      x: left + j * (width + BAR_GAP),
      y: centre - height / 2,
      width,
      height,
    };
  });
}

/** Baselines of the scan lines, a block centred on the QR plate's middle. */
export function scanLineY(i: number, lines: number): number {
  return 1_299.5 - (lines - 1) * 18 + i * 36 + 9;
}
