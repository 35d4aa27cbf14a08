import { useRef } from "react";

/**
 * Remembers what had the focus when `open` turned true and gives it back when
 * the dialog closes: pass the result as the dialog's `onCloseAutoFocus`. The
 * widget kit returns the focus only to a dialog's own trigger, and dialogs
 * opened by a key or from another view have none. When what the dialog did as
 * it closed put the focus somewhere (the palette's search focuses the
 * history's field), the focus stays there.
 */
export function useFocusReturn(open: boolean): (event: Event) => void {
  const held = useRef<{ open: boolean; element: HTMLElement | null }>({
    open: false,
    element: null,
  });
  // Read while rendering: by the time an effect runs, the dialog's field
  // has already taken the focus.
  if (open && !held.current.open) {
    const active = document.activeElement;
    held.current.element = active instanceof HTMLElement ? active : null;
  }
  held.current.open = open;
  return (event) => {
    event.preventDefault();
    const element = held.current.element;
    held.current.element = null;
    if (focusMovedOut(event)) return;
    if (element?.isConnected) element.focus();
  };
}

// The kit tells a dialog that it closed once its content has left the page,
// which takes the focus with it to the body: anything else holding the focus
// now was given it meanwhile.
function focusMovedOut(event: Event): boolean {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return false;
  const scope = event.target instanceof Node ? event.target : null;
  return !scope?.contains(active);
}
