import { describe, expect, it } from "vitest";
import type { Stage } from "../types";
import { formatElapsed } from "./elapsed";
import {
  barSlots,
  barsToDraw,
  barValue,
  layoutBars,
  meterMode,
  pushLevel,
  sweepX,
  type MeterMode,
} from "./meterGeometry";

describe("meter geometry", () => {
  it.each<[number, number]>([
    [0, 8],
    [12, 8],
    [23, 8],
    [24, 8],
    [27, 9],
    [30, 10],
    [320, 106],
  ])("a %i px meter keeps %i bars", (width, slots) => {
    expect(barSlots(width)).toBe(slots);
  });

  it("leaves out the bars that would start left of a narrow meter", () => {
    const width = 12;
    const bars = layoutBars(
      "settled",
      barsToDraw("rest", [], barSlots(width)),
      width,
      22,
    );
    // Eight slots need 24 px: the four oldest would fall at -10.5 .. -1.5.
    expect(bars.map((bar) => bar.x)).toEqual([1.5, 4.5, 7.5, 10.5]);
  });

  it("draws nothing at all on a meter with no width, yet keeps eight slots", () => {
    const slots = barSlots(0);
    expect(slots).toBe(8);
    expect(layoutBars("rest", barsToDraw("rest", [], slots), 0, 22)).toEqual(
      [],
    );
  });

  it("puts the newest bar at the right edge, 3 px apart, all of a full meter drawn", () => {
    const bars = layoutBars("settled", new Array(10).fill(0), 30, 22);
    expect(bars).toHaveLength(10);
    expect(bars[0].x).toBe(1.5);
    expect(bars.at(-1)!.x).toBe(28.5);
  });

  it.each<[string, number, number]>([
    ["silence", 0, 0],
    ["a whisper of 0.01", 0.01, 0.115],
    ["a quarter", 0.25, 0.575],
    ["full scale", 1, 1],
    ["float input beyond full scale", 4, 1],
    ["a negative level", -0.5, 0],
  ])("%s gives a bar of %f", (_, level, value) => {
    expect(barValue(level)).toBeCloseTo(value, 10);
  });

  it.each<[string, number, number, number]>([
    // value, then the expected top and bottom on a 40 px meter (half height 19 at most)
    ["a level of 1 fills the height", barValue(1), 1, 39],
    [
      "a level of 0.01 reaches 0.115 of the half height",
      barValue(0.01),
      20 - 0.115 * 19,
      20 + 0.115 * 19,
    ],
    ["silence still shows a dot", 0, 19.5, 20.5],
  ])("%s", (_, value, top, bottom) => {
    const [bar] = layoutBars("live", [value], 40, 40);
    expect(bar.top).toBeCloseTo(top, 10);
    expect(bar.bottom).toBeCloseTo(bottom, 10);
  });

  it.each<[MeterMode, number[]]>([
    ["live", [0.35, 0.35 + 0.65 / 4, 0.35 + 0.65 / 2, 0.35 + (0.65 * 3) / 4]],
    ["rest", [0.16, 0.16, 0.16, 0.16]],
    ["failed", [0.4, 0.4, 0.4, 0.4]],
    ["settled", [0.4, 0.4, 0.4, 0.4]],
  ])("in %s mode the bars have their opacities", (mode, opacities) => {
    const bars = layoutBars(mode, [0.2, 0.4, 0.6, 0.8], 12, 22);
    bars.forEach((bar, index) =>
      expect(bar.opacity).toBeCloseTo(opacities[index], 10),
    );
  });

  it("lights the bars near the reading sweep and dims those 60 px or more away", () => {
    const bars = layoutBars("reading", new Array(66).fill(0.5), 200, 22, 100);
    const at = (x: number) => bars.find((bar) => bar.x === x)!.opacity;
    expect(at(99.5)).toBeCloseTo(0.45 + 0.5 * (1 - 0.5 / 60), 10);
    expect(at(129.5)).toBeCloseTo(0.45 + 0.5 * (1 - 29.5 / 60), 10);
    expect(at(3.5)).toBeCloseTo(0.45, 10);
    expect(at(198.5)).toBeCloseTo(0.45, 10);
  });

  it.each<[number, number]>([
    [0, 0],
    [800, 50],
    [1600, 100],
    [2400, 50],
    [3200, 0],
    [4000, 50],
  ])("the sweep stands at %i ms at %f%% of the width", (ms, percent) => {
    expect(sweepX(ms, 200)).toBeCloseTo((percent / 100) * 200, 10);
  });

  it("eases the sweep: slow at the ends, fast in the middle", () => {
    const step = (from: number) => sweepX(from + 100, 200) - sweepX(from, 200);
    expect(step(0)).toBeLessThan(step(700));
  });

  it("keeps only the newest levels that fit", () => {
    const history: number[] = [];
    for (const level of [0, 0.01, 0.25, 1]) pushLevel(history, level, 3);
    expect(history).toHaveLength(3);
    expect(history[0]).toBeCloseTo(0.115, 10);
    expect(history.slice(1)).toEqual([0.575, 1]);
  });

  it("shows a flat line at rest whatever the history holds", () => {
    expect(barsToDraw("rest", [1, 1], 8)).toEqual(new Array(8).fill(0));
    expect(barsToDraw("settled", [1, 0.5], 8)).toEqual([1, 0.5]);
  });

  it.each<[Stage, MeterMode]>([
    ["recording", "live"],
    ["transcribing", "reading"],
    ["error", "failed"],
    ["done", "settled"],
    ["idle", "rest"],
  ])("the stage %s is drawn in %s mode", (stage, mode) => {
    expect(meterMode(stage)).toBe(mode);
  });
});

describe("formatElapsed", () => {
  it.each<[number, string]>([
    [0, "0:00"],
    [999, "0:00"],
    [59_000, "0:59"],
    [59_999, "0:59"],
    [60_000, "1:00"],
    [295_000, "4:55"],
    [300_000, "5:00"],
    [725_000, "12:05"],
    [6_000_000, "100:00"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});
