import type { View } from "./platform";

export type WindowKeyAction =
  | { kind: "view"; view: View }
  | { kind: "toggleShortcuts" }
  | { kind: "toggleQuick" };

type KeyFacts = Pick<
  KeyboardEvent,
  "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "code" | "key"
>;

const DIGIT_VIEWS: { readonly [code: string]: View } = {
  Digit1: "start",
  Digit2: "history",
  Digit3: "settings",
};

/**
 * The main window's own shortcut for a key press, if it is one. Letters,
 * digits and the slash go by the physical key so they sit in the same place
 * on every layout; the comma goes by the character typed, wherever the
 * layout puts it.
 */
export function windowKeyAction(event: KeyFacts): WindowKeyAction | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) {
    return null;
  }
  if (event.code === "Slash") return { kind: "toggleShortcuts" };
  if (event.code === "KeyK") return { kind: "toggleQuick" };
  if (event.key === ",") return { kind: "view", view: "settings" };
  const view = DIGIT_VIEWS[event.code];
  return view ? { kind: "view", view } : null;
}
