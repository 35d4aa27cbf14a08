import { afterEach, describe, expect, it, vi } from "vitest";
import { dragLabelText, droppedItem, setDragLabel } from "./drag";

describe("the drag label", () => {
  it.each(
    [
      ["short", "short"],
      ["exactly forty", "x".repeat(40), "x".repeat(40)],
      ["forty-one", "y".repeat(41), `${"y".repeat(40)}…`],
      ["cut after blanks", `${"z".repeat(37)}   tail`, `${"z".repeat(37)}…`],
    ].map((row) => (row.length === 2 ? [row[0], row[1], row[1]] : row)),
  )("%s", (_, text, label) => {
    expect(dragLabelText(text)).toBe(label);
  });

  afterEach(() => vi.useRealTimers());

  it("is drawn in the document for the drag's picture and removed on the next turn", () => {
    vi.useFakeTimers();
    const setDragImage = vi.fn();
    const event = { dataTransfer: { setDragImage } } as unknown as DragEvent;
    setDragLabel(event, "a".repeat(41));
    const [card, x, y] = setDragImage.mock.calls[0];
    expect([x, y]).toEqual([12, 12]);
    expect(card.isConnected).toBe(true);
    expect(card.textContent).toBe(`${"a".repeat(40)}…`);
    expect(card.style.top).toBe("-1000px");
    vi.runAllTimers();
    expect(card.isConnected).toBe(false);
  });
});

describe("reading a drop", () => {
  const drop = (data: string) =>
    ({ dataTransfer: { getData: () => data } }) as unknown as React.DragEvent;

  it.each<[string, string, unknown]>([
    ["a take", '{"kind":"take","id":"t1"}', { kind: "take", id: "t1" }],
    ["a category", '{"kind":"folder","id":"f1"}', { kind: "folder", id: "f1" }],
    ["text that is not JSON", "hello", null],
    ["nothing", "", null],
    ["JSON without an id", '{"kind":"take"}', null],
    ["a bare value", "42", null],
  ])("%s", (_, data, item) => {
    expect(droppedItem(drop(data))).toEqual(item);
  });
});
