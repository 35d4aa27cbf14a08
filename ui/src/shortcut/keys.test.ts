import { describe, expect, it } from "vitest";
import { texts } from "../texts";
import keyCodes from "./keyCodes.json";
import {
  formatShortcut,
  keyComboFromEvent,
  rightModifierOf,
  shortcutKeys,
} from "./keys";

type Press = Partial<{
  key: string;
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  altGraph: boolean;
}>;

const press = ({ key = "x", code = "KeyX", ctrl, alt, shift, meta, altGraph }: Press) => ({
  key,
  code,
  ctrlKey: !!ctrl,
  altKey: !!alt,
  shiftKey: !!shift,
  metaKey: !!meta,
  getModifierState: (name: string) => name === "AltGraph" && !!altGraph,
});

describe("keyComboFromEvent", () => {
  it.each<[string, Press, boolean, string | null]>([
    ["a combination", { key: " ", code: "Space", ctrl: true, alt: true }, false, "Control+Alt+Space"],
    ["all four in order", { key: "K", code: "KeyK", meta: true, shift: true, alt: true, ctrl: true }, false, "Control+Alt+Shift+Super+KeyK"],
    ["a digit by its physical key", { key: "!", code: "Digit1", ctrl: true, shift: true }, false, "Control+Shift+Digit1"],
    ["a letter alone", { key: "d", code: "KeyD" }, false, null],
    ["a function key alone", { key: "F9", code: "F9" }, false, "F9"],
    ["F24 alone", { key: "F24", code: "F24" }, false, "F24"],
    ["a letter alone where bare keys are allowed", { key: "q", code: "KeyQ" }, true, "KeyQ"],
    ["Escape where bare keys are allowed", { key: "Escape", code: "Escape" }, true, "Escape"],
    ["a modifier alone", { key: "Control", code: "ControlLeft", ctrl: true }, true, null],
    ["AltGraph alone", { key: "AltGraph", code: "AltRight", altGraph: true }, true, null],
    ["AltGraph held is no Alt", { key: "@", code: "KeyQ", altGraph: true }, false, null],
    ["AltGraph with Ctrl", { key: "@", code: "KeyQ", ctrl: true, altGraph: true }, false, null],
    ["AltGraph with Alt", { key: "@", code: "KeyQ", alt: true, altGraph: true }, false, null],
    ["no key code", { key: "a", code: "", ctrl: true }, false, null],
    ["a key the back end cannot register", { key: "<", code: "IntlBackslash", ctrl: true }, false, null],
    ["the context-menu key", { key: "ContextMenu", code: "ContextMenu" }, true, null],
  ])("%s", (_, event, allowBareKey, expected) => {
    expect(keyComboFromEvent(press(event), allowBareKey)).toBe(expected);
  });

  it("writes every readable code and refuses every refused one", () => {
    for (const code of keyCodes.readable) {
      expect(keyComboFromEvent(press({ key: "x", code, ctrl: true }), false)).toBe(`Control+${code}`);
    }
    for (const code of keyCodes.refused) {
      expect(keyComboFromEvent(press({ key: "x", code, ctrl: true }), true)).toBeNull();
    }
  });
});

describe("rightModifierOf", () => {
  it.each<[string, string, string | null]>([
    ["Control", "ControlRight", "ControlRight"],
    ["Alt", "AltRight", "AltRight"],
    ["AltGraph", "AltRight", "AltRight"],
    ["AltGraph", "", "AltRight"],
    ["Control", "ControlLeft", null],
    ["Alt", "AltLeft", null],
    ["k", "KeyK", null],
  ])("key %s code %s", (key, code, expected) => {
    expect(rightModifierOf({ key, code })).toBe(expected);
  });
});

describe("shortcutKeys and formatShortcut", () => {
  it.each<[string, string[], string[]]>([
    ["Control+Shift+Digit1", ["Ctrl", "Shift", "1"], ["Ctrl", "Shift", "1"]],
    ["Control+Alt+Space", ["Ctrl", "Alt", "Space"], ["Ctrl", "Alt", "Space"]],
    ["Numpad5", ["num 5"], ["num 5"]],
    ["Ctrl+Option+KeyD", ["Ctrl", "Alt", "D"], ["Ctrl", "Alt", "D"]],
    ["Super+Meta+Command+Cmd+F9", ["Super", "Super", "Super", "Super", "F9"], ["Super", "Super", "Super", "Super", "F9"]],
    ["Escape", ["Esc"], ["Esc"]],
    ["ControlRight", ["Right Ctrl"], ["右 Ctrl"]],
    ["AltRight", ["Right Alt"], ["右 Alt"]],
    ["MetaRight", ["Right ⌘"], ["右 ⌘"]],
    ["Fn", ["Fn"], ["Fn"]],
  ])("%s", (text, english, chinese) => {
    expect(shortcutKeys(text, texts.en)).toEqual(english);
    expect(shortcutKeys(text, texts.zh)).toEqual(chinese);
    expect(formatShortcut(text, texts.en)).toBe(english.join("+"));
  });

  it.each([null, undefined, ""])("%s is not set", (text) => {
    expect(formatShortcut(text, texts.en)).toBe("not set");
    expect(formatShortcut(text, texts.zh)).toBe("未设置");
  });
});
