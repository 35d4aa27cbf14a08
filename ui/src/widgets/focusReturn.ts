import { useRef } from "react";

/**
 * Remembers what had the focus when `open` turned true and gives it back when
 * the dialog closes: pass the result as the dialog's `onCloseAutoFocus`. The
 * widget kit returns the focus only to a dialog's own trigger, and dialogs
 * opened by a key or from another view have none.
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
    if (element?.isConnected) element.focus();
  };
}
