// Shortcut texts as the page writes and shows them: "Control+Alt+Space" from
// a key press, and key labels from a stored text.
import type { Texts } from "../texts";
import keyCodes from "./keyCodes.json";

/**
 * Browser key codes the back end's shortcut parser reads, and codes it does
 * not. The back end's own tests read the same file, so a key the page would
 * save is a key the back end can register.
 */
const READABLE = new Set<string>(keyCodes.readable);

/** Keys that never end a capture by themselves. AltGraph is right Alt on many layouts. */
const MODIFIER_KEYS = new Set(["Control", "Alt", "AltGraph", "Shift", "Meta"]);

const FUNCTION_KEY = /^F\d{1,2}$/;

export type ModifierKeyName = "ControlRight" | "AltRight";

type KeyFacts = Pick<
  KeyboardEvent,
  "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey"
> & { getModifierState?: (key: string) => boolean };

/** Whether the back end's shortcut parser reads this key code. */
export function readableCode(code: string): boolean {
  return READABLE.has(code);
}

export function isModifierKey(key: string): boolean {
  return MODIFIER_KEYS.has(key);
}

// AltGraph is what right Alt types on layouts that give it a third level. The
// X server counts no Alt in it, so a global shortcut cannot include it.
function altGraphHeld(event: KeyFacts): boolean {
  return event.getModifierState?.("AltGraph") ?? false;
}

/** Whether any of the four modifiers, or AltGraph, is held. */
export function modifierHeld(event: KeyFacts): boolean {
  return (
    event.ctrlKey ||
    event.altKey ||
    altGraphHeld(event) ||
    event.shiftKey ||
    event.metaKey
  );
}

/** Why a key press wrote no shortcut. */
export type Refusal = "modifier" | "altGraph";

/** Why keyComboFromEvent refused this key press (a modifier key alone is none). */
export function refusalOf(event: KeyFacts): Refusal {
  return altGraphHeld(event) ? "altGraph" : "modifier";
}

/**
 * The shortcut text a key press writes, or null: a modifier alone, a key
 * without a modifier (unless bare keys are allowed or it is a function key),
 * a key held with AltGraph and a key the back end could not register all
 * write nothing.
 */
export function keyComboFromEvent(
  event: KeyFacts,
  allowBareKey: boolean,
): string | null {
  if (isModifierKey(event.key)) return null;
  if (!event.code) return null;
  if (altGraphHeld(event)) return null;
  const held = [
    event.ctrlKey && "Control",
    event.altKey && "Alt",
    event.shiftKey && "Shift",
    event.metaKey && "Super",
  ].filter((part): part is string => part !== false);
  if (held.length === 0 && !allowBareKey && !FUNCTION_KEY.test(event.code)) {
    return null;
  }
  if (!readableCode(event.code)) return null;
  return [...held, event.code].join("+");
}

/**
 * The right-hand modifier a key event is, if any. AltGraph counts as right
 * Alt whatever code the layout gives it.
 */
export function rightModifierOf(
  event: Pick<KeyboardEvent, "key" | "code">,
): ModifierKeyName | null {
  if (event.code === "ControlRight") return "ControlRight";
  if (event.code === "AltRight" || event.key === "AltGraph") return "AltRight";
  return null;
}

const LABELS: { readonly [part: string]: string } = {
  Control: "Ctrl",
  Ctrl: "Ctrl",
  Alt: "Alt",
  Option: "Alt",
  Shift: "Shift",
  // The key the stored text calls Super carries this name on this desktop.
  Super: "Super",
  Meta: "Super",
  Command: "Super",
  Cmd: "Super",
  Escape: "Esc",
  Fn: "Fn",
};

const RIGHT: { readonly [part: string]: string } = {
  AltRight: "Alt",
  ControlRight: "Ctrl",
  MetaRight: "⌘",
};

/** The key labels of a shortcut text: "Control+Shift+Digit1" gives Ctrl, Shift, 1. */
export function shortcutKeys(text: string, t: Texts): string[] {
  return text.split("+").map((part) => {
    const label = LABELS[part];
    if (label !== undefined) return label;
    const right = RIGHT[part];
    if (right !== undefined) return t.shortcut.right(right);
    if (part.startsWith("Numpad")) return `num ${part.slice("Numpad".length)}`;
    return part.replace(/^(Key|Digit)/, "");
  });
}

/** One line for a shortcut text; "not set" when there is none. */
export function formatShortcut(
  text: string | null | undefined,
  t: Texts,
): string {
  if (!text) return t.shortcut.notSet;
  return shortcutKeys(text, t).join("+");
}

/** What the capture says after a refused key. */
export function modifierHint(t: Texts): string {
  return t.shortcut.holdModifierOther;
}

/** What the capture says after a key refused for this reason. */
export function refusalHint(t: Texts, refusal: Refusal): string {
  return refusal === "altGraph" ? t.shortcut.altGraphRefused : modifierHint(t);
}
