// Where the level meter's bars go, as plain numbers: the canvas code only
// strokes what these functions lay out.
import type { Stage } from "../types";

export type MeterMode = "live" | "reading" | "failed" | "settled" | "rest";

const MODES: { readonly [S in Stage]: MeterMode } = {
  recording: "live",
  transcribing: "reading",
  error: "failed",
  done: "settled",
  idle: "rest",
};

export function meterMode(stage: Stage): MeterMode {
  return MODES[stage];
}

/** Bars stand this many pixels apart. */
export const BAR_PITCH = 3;

/** One glide of the reading sweep, in milliseconds. */
export const SWEEP_MS = 1600;

/** How many bars the meter keeps: a narrow meter still keeps eight. */
export function barSlots(width: number): number {
  return Math.max(8, Math.floor(width / BAR_PITCH));
}

/**
 * A level as a bar height from 0 to 1. The square root lifts quiet speech,
 * which would otherwise barely leave the centre line.
 */
export function barValue(level: number): number {
  return Math.min(1, Math.sqrt(Math.max(0, level)) * 1.15);
}

/** Adds the newest level and forgets the oldest bars beyond `slots`. */
export function pushLevel(
  history: number[],
  level: number,
  slots: number,
): void {
  history.push(barValue(level));
  if (history.length > slots) history.splice(0, history.length - slots);
}

/** The bars a mode shows: a flat line at rest, else the kept history. */
export function barsToDraw(
  mode: MeterMode,
  history: readonly number[],
  slots: number,
): readonly number[] {
  return mode === "rest" ? new Array<number>(slots).fill(0) : history;
}

const ease = (x: number) => (1 - Math.cos(Math.PI * x)) / 2;

/** Where the reading sweep stands: it glides left to right and back. */
export function sweepX(elapsedMs: number, width: number): number {
  const t = elapsedMs / SWEEP_MS;
  const within = t % 1;
  const phase = t % 2 < 1 ? ease(within) : 1 - ease(within);
  return phase * width;
}

export interface Bar {
  x: number;
  top: number;
  bottom: number;
  opacity: number;
}

function opacityOf(
  mode: MeterMode,
  index: number,
  count: number,
  x: number,
  sweep: number,
) {
  switch (mode) {
    case "live":
      // Older bars fade so the eye follows the newest at the right edge.
      return 0.35 + (0.65 * index) / count;
    case "reading":
      return 0.45 + 0.5 * Math.max(0, 1 - Math.abs(x - sweep) / 60);
    case "rest":
      return 0.16;
    default:
      return 0.4;
  }
}

/**
 * Lays out the bars of a `width` × `height` meter, oldest first, the newest at
 * the right edge. Bars that would start left of the canvas are left out.
 */
export function layoutBars(
  mode: MeterMode,
  values: readonly number[],
  width: number,
  height: number,
  sweep = 0,
): Bar[] {
  const count = values.length;
  const middle = height / 2;
  const bars: Bar[] = [];
  values.forEach((value, index) => {
    const x = width - (count - index) * BAR_PITCH + 1.5;
    if (x < 0) return;
    const half = Math.max(0.5, value * (middle - 1));
    bars.push({
      x,
      top: middle - half,
      bottom: middle + half,
      opacity: opacityOf(mode, index, count, x, sweep),
    });
  });
  return bars;
}
