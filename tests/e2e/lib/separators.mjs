// How much room the " · " separators of a line get on screen. A text can hold both spaces and
// still read glued ("month·resets") when the face draws the dot with no room of its own.
import assert from "node:assert/strict";

// For every "·" in the element's text, the room on each side in ems of the dot's own size: from
// the end of the last character before it that is not a space to the dot's centre, and from
// the centre to the next such character. Null where the line ends on that side.
const ROOM = `
  const chars = [];
  const walker = document.createTreeWalker(arguments[0], NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const node = walker.currentNode;
    for (let i = 0; i < node.data.length; i++) chars.push({ node, i, ch: node.data[i] });
  }
  const box = (c) => {
    const range = document.createRange();
    range.setStart(c.node, c.i);
    range.setEnd(c.node, c.i + 1);
    return range.getBoundingClientRect();
  };
  const out = [];
  chars.forEach((c, k) => {
    if (c.ch !== "\\u00b7") return;
    const before = chars.slice(0, k).reverse().find((x) => x.ch.trim() !== "");
    const after = chars.slice(k + 1).find((x) => x.ch.trim() !== "");
    const dot = box(c);
    const em = parseFloat(getComputedStyle(c.node.parentElement).fontSize);
    const centre = dot.left + dot.width / 2;
    out.push({
      left: before ? (centre - box(before).right) / em : null,
      right: after ? (box(after).left - centre) / em : null,
    });
  });
  return out;`;

// About a word space and half a dot: the dot stands clear of the words on both sides.
const ENOUGH_EM = 0.28;

// Asserts that every separator of `element` (a WebDriver element) has room on both sides, and
// that there is at least one.
export async function assertSeparatorsReadable(driver, element, what) {
  const rooms = await driver.executeScript(ROOM, element);
  assert.ok(rooms.length > 0, `${what}: no separator found`);
  for (const { left, right } of rooms) {
    for (const side of [left, right]) {
      if (side === null) continue;
      assert.ok(
        side >= ENOUGH_EM,
        `${what}: a separator has ${side.toFixed(2)} em beside it (${JSON.stringify(rooms)})`,
      );
    }
  }
}
