import type { View } from "./platform";

export type WindowKeyAction =
  | { kind: "view"; view: View }
  | { kind: "toggleShortcuts" }
  | { kind: "toggleQuick" };

type KeyFacts = Pick<
  KeyboardEvent,
  | "ctrlKey"
  | "metaKey"
  | "altKey"
  | "shiftKey"
  | "code"
  | "key"
  | "isComposing"
  | "keyCode"
  | "repeat"
  | "target"
>;

const DIGIT_VIEWS: { readonly [code: string]: View } = {
  Digit1: "start",
  Digit2: "history",
  Digit3: "settings",
};

// Inputs that take no typed text: the view keys stay the window's there.
const NOT_TEXT = new Set([
  "button",
  "checkbox",
  "color",
  "file",
  "hidden",
  "image",
  "radio",
  "range",
  "reset",
  "submit",
]);

/** Whether typing into `target` edits text. */
export function editsText(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !NOT_TEXT.has(target.type);
  // The nearest element that says whether its content is editable decides.
  const host = target.closest("[contenteditable]");
  return host !== null && host.getAttribute("contenteditable") !== "false";
}

/**
 * The main window's own shortcut for a key press, if it is one. Letters,
 * digits and the slash go by the physical key so they sit in the same place
 * on every layout; the comma goes by the character typed, wherever the
 * layout puts it.
 */
export function windowKeyAction(event: KeyFacts): WindowKeyAction | null {
  // An input method owns the keys while it composes (Ctrl+digit picks a
  // candidate in some); WebKit marks the key that starts a composition only
  // with the key code 229. A held key must not flip a dialog on every repeat.
  if (event.isComposing || event.keyCode === 229 || event.repeat) return null;
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) {
    return null;
  }
  if (event.code === "Slash") return { kind: "toggleShortcuts" };
  if (event.code === "KeyK") return { kind: "toggleQuick" };
  // In a text field Ctrl with a digit or the comma belongs to the field
  // (editors and input methods bind them); the dialogs above stay at hand.
  if (editsText(event.target)) return null;
  if (event.key === ",") return { kind: "view", view: "settings" };
  const view = DIGIT_VIEWS[event.code];
  return view ? { kind: "view", view } : null;
}
