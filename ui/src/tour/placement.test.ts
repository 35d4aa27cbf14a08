import { describe, expect, it } from "vitest";
import { placeTour } from "./placement";

const viewport = { width: 1000, height: 700 };
const rect = { left: 400, top: 100, width: 200, height: 60 };

describe("placeTour", () => {
  it.each([
    ["below", 8, { left: 350, top: 100 + 60 + 8 + 14, centred: false }],
    ["left", 8, { left: 400 - 8 - 14 - 300, top: 92, centred: false }],
    ["above", 4, { left: 350, bottom: 700 - 100 + 4 + 14, centred: false }],
  ] as const)("puts the card %s its element", (side, pad, card) => {
    const place = placeTour(rect, side, pad, viewport);
    expect(place.hole).toEqual({
      left: 400 - pad,
      top: 100 - pad,
      width: 200 + 2 * pad,
      height: 60 + 2 * pad,
    });
    expect(place.card).toEqual(card);
  });

  it.each([
    ["an element at the right edge", { left: 940, top: 20, width: 40, height: 40 }, "below", 1000 - 300 - 12],
    ["an element at the left edge", { left: 5, top: 20, width: 40, height: 40 }, "below", 12],
    ["a card to the left of an element near the left edge", { left: 100, top: 20, width: 40, height: 40 }, "left", 12],
  ] as const)("keeps the card 12 px inside the window for %s", (_, element, side, left) => {
    expect(placeTour(element, side, 8, viewport).card.left).toBe(left);
  });

  it("centres the card and closes the lit window to a point without an element", () => {
    const place = placeTour(null, "below", 8, viewport);
    expect(place.hole).toEqual({ left: 500, top: 280, width: 0, height: 0 });
    expect(place.card).toEqual({ left: 500, top: 280, centred: true });
  });
});
