// Dragging takes and categories onto categories: the data type they travel
// under, what they carry, and the picture that follows the pointer.

export const DRAG_TYPE = "application/x-quillowind";

export interface DragItem {
  kind: string;
  id: string;
}

const LABEL_LIMIT = 40;

/** A long text cut to the label's length, with an ellipsis. */
export function dragLabelText(text: string): string {
  if (text.length <= LABEL_LIMIT) return text;
  return `${text.slice(0, LABEL_LIMIT).trimEnd()}…`;
}

/** Puts `item` on the drag as a move. */
export function startDrag(
  event: React.DragEvent,
  item: DragItem,
  label: string,
): void {
  event.dataTransfer.setData(DRAG_TYPE, JSON.stringify(item));
  event.dataTransfer.effectAllowed = "move";
  setDragLabel(event, label);
}

/** Whether a drag carries our data (its content is readable only on drop). */
export function carriesItem(event: React.DragEvent): boolean {
  return Array.from(event.dataTransfer.types).includes(DRAG_TYPE);
}

/** The dropped item; null for data that is not ours or not an item. */
export function droppedItem(event: React.DragEvent): DragItem | null {
  const raw = event.dataTransfer.getData(DRAG_TYPE);
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object") return null;
  const { kind, id } = parsed as Record<string, unknown>;
  if (typeof id !== "string") return null;
  return { kind: typeof kind === "string" ? kind : "", id };
}

/**
 * Draws the picture that follows the pointer: the text on a small card. The
 * card must be in the document when the browser takes its picture, far above
 * the window so it is never seen, and goes once the drag has its picture.
 */
export function setDragLabel(
  event: React.DragEvent | DragEvent,
  text: string,
): void {
  const card = document.createElement("div");
  card.textContent = dragLabelText(text);
  Object.assign(card.style, {
    position: "fixed",
    top: "-1000px",
    left: "0px",
    maxWidth: "240px",
    padding: "4px 10px",
    borderRadius: "8px",
    border: "1px solid var(--border)",
    background: "var(--popover)",
    color: "var(--popover-foreground)",
    fontWeight: "500",
    fontSize: "12px",
    fontFamily: '"Instrument Sans Variable", sans-serif',
    whiteSpace: "nowrap",
    overflow: "hidden",
    textOverflow: "ellipsis",
  } satisfies Partial<CSSStyleDeclaration>);
  document.body.appendChild(card);
  event.dataTransfer?.setDragImage(card, 12, 12);
  setTimeout(() => card.remove(), 0);
}
