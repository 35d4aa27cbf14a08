import { describe, expect, it } from "vitest";
import { barGeometry } from "./DayBars";
import { tagAlign } from "./YearHeatmap";

describe("a day's bars in the grid", () => {
  it.each([
    // values, bar width, left margin
    [[5, 5, 5], 4.5, (100 - (3 * 4.5 + 2 * 2)) / 2],
    [[1], 4.5, (100 - 4.5) / 2],
    [Array.from({ length: 20 }, () => 1), (100 - 19 * 2) / 20, 0],
  ])("%j: bars %f wide from %f", (values, width, left) => {
    const bars = barGeometry(values, 5);
    expect(bars).toHaveLength(values.length);
    expect(bars[0].width).toBeCloseTo(width, 9);
    expect(bars[0].x).toBeCloseTo(left, 9);
    const last = bars.at(-1)!;
    expect(100 - (last.x + last.width)).toBeCloseTo(left, 9);
  });

  it("scales by the month's longest bar, never below 4 units, centred in 34", () => {
    const [longest, small, none] = barGeometry([400, 4, 0], 400);
    expect(longest).toMatchObject({ height: 34, y: 0 });
    expect(small.height).toBe(4); // √(4 / 400) × 34 = 3.4
    expect(none).toMatchObject({ height: 4, y: 15 });
  });
});

describe("the heat map's tag", () => {
  it.each([
    [5, "left"],
    [80, "left"],
    [81, "centre"],
    [400, "centre"],
    [619, "centre"],
    [620, "right"],
    [695, "right"],
  ])("anchored at %d px of a 700 px grid reads %s", (centre, align) => {
    expect(tagAlign(centre, 700)).toBe(align);
  });
});
