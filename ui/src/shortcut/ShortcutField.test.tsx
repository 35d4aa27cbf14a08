import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings } from "../test/fakeBridge";
import { ShortcutField } from "./ShortcutField";

vi.mock("../bridge", () => import("../test/fakeBridge"));

let changes: (string | null)[] = [];

function Field({
  initial,
  kind,
}: {
  initial: string | null;
  kind: "main" | "cancel";
}) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <ShortcutField
        label="field"
        value={value}
        onChange={(next) => {
          changes.push(next);
          setValue(next);
        }}
        singleKey={kind === "main"}
        allowBareKey={kind === "cancel"}
        allowEmpty={kind === "cancel"}
      />
      <button type="button">elsewhere</button>
    </>
  );
}

const field = () => screen.getByRole("button", { name: "field" });
const shown = () => field().textContent;
const calls = (command: string) => backend.callsOf(command).length;

function open(initial: string | null, kind: "main" | "cancel" = "main") {
  const utils = render(<Field initial={initial} kind={kind} />);
  fireEvent.click(field());
  expect(field().dataset.listening).toBe("true");
  return utils;
}

type Keys = Partial<{
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  modifierAltGraph: boolean;
}>;
const key = (k: string, code: string, mods: Keys = {}) =>
  fireEvent.keyDown(field(), { key: k, code, ...mods });

beforeEach(() => {
  backend.reset();
  backend.on("suspend_shortcuts", () => null);
  backend.on("resume_shortcuts", () => null);
  useAppStore.setState({ ...initialData(), ready: true, settings: { ...defaultSettings } });
  changes = [];
});

describe("ShortcutField", () => {
  it.each<[string, "main" | "cancel", [string, string, Keys][], (string | null)[], string]>([
    ["a combination is written and shown", "main", [[" ", "Space", { ctrlKey: true, altKey: true }]], ["Control+Alt+Space"], "Ctrl+Alt+Space"],
    ["a function key alone is accepted", "main", [["F9", "F9", {}]], ["F9"], "F9"],
    ["Escape cancels the main field", "main", [["Escape", "Escape", {}]], [], "Ctrl+Alt+Space"],
    ["Escape is recorded in the cancel field", "cancel", [["Escape", "Escape", {}]], ["Escape"], "Esc"],
    ["a bare letter is a cancel key", "cancel", [["q", "KeyQ", {}]], ["KeyQ"], "Q"],
    ["a refused letter, then a function key", "main", [["d", "KeyD", {}], ["F9", "F9", {}]], ["F9"], "F9"],
  ])("%s", (_, kind, presses, written, after) => {
    open(kind === "main" ? "Control+Alt+Space" : "Escape", kind);
    expect(calls("suspend_shortcuts")).toBe(1);
    for (const [k, code, mods] of presses) key(k, code, mods);
    expect(changes).toEqual(written);
    expect(field().dataset.listening).toBeUndefined();
    expect(shown()).toBe(after);
    expect(calls("resume_shortcuts")).toBe(1);
  });

  const needsModifier = "hold Ctrl, Alt or Shift";
  const notAltGr = "left Alt, not AltGr";
  it.each<[string, [string, string, Keys], string]>([
    ["a letter alone", ["d", "KeyD", {}], needsModifier],
    ["a key the back end cannot register", ["<", "IntlBackslash", { ctrlKey: true }], needsModifier],
    // The X server sees no Alt in AltGr: saved as Alt, the combination would never fire.
    ["AltGr with a letter", ["@", "KeyQ", { modifierAltGraph: true }], notAltGr],
    ["Ctrl and AltGr with a letter", ["@", "KeyQ", { ctrlKey: true, modifierAltGraph: true }], notAltGr],
    ["Alt and AltGr with a letter", ["@", "KeyQ", { altKey: true, modifierAltGraph: true }], notAltGr],
    ["AltGr with Escape", ["Escape", "Escape", { modifierAltGraph: true }], notAltGr],
  ])("refuses %s with the hint and keeps listening", (_, [k, code, mods], hint) => {
    open("Control+Alt+Space");
    key(k, code, mods);
    expect(changes).toEqual([]);
    expect(shown()).toBe(hint);
    expect(field().dataset.listening).toBe("true");
    // Holding a modifier is not a refusal of its own.
    key("Control", "ControlLeft", { ctrlKey: true });
    expect(shown()).toBe(hint);
    expect(calls("resume_shortcuts")).toBe(0);
  });

  // WebKitGTK reports no AltGraph state on the key typed with it.
  it("refuses a key typed while the AltGraph key is down", () => {
    open("Control+Alt+Space");
    key("AltGraph", "AltRight");
    key("@", "KeyQ", { ctrlKey: true });
    expect(changes).toEqual([]);
    expect(shown()).toBe(notAltGr);
    fireEvent.keyUp(field(), { key: "AltGraph", code: "AltRight" });
    key("q", "KeyQ", { ctrlKey: true });
    expect(changes).toEqual(["Control+KeyQ"]);
  });

  it("takes right Ctrl alone from the back end's listener in the main field only", () => {
    open("Control+Alt+Space");
    act(() => backend.emit("quillowind://modifier-key", "ControlRight"));
    expect(changes).toEqual(["ControlRight"]);
    expect(shown()).toBe("Right Ctrl");
    expect(calls("resume_shortcuts")).toBe(1);

    document.body.innerHTML = "";
    changes = [];
    open("Escape", "cancel");
    act(() => backend.emit("quillowind://modifier-key", "ControlRight"));
    expect(changes).toEqual([]);
    expect(field().dataset.listening).toBe("true");
  });

  it.each<[string, () => void]>([
    ["a click elsewhere", () => fireEvent.pointerDown(screen.getByText("elsewhere"))],
    ["the window losing the focus", () => fireEvent.blur(window)],
    [
      "the window being hidden",
      () => {
        vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
        fireEvent(document, new Event("visibilitychange"));
      },
    ],
  ])("%s ends the capture and turns the shortcuts back on", (_, leave) => {
    open("Control+Alt+Space");
    act(leave);
    expect(field().dataset.listening).toBeUndefined();
    expect(shown()).toBe("Ctrl+Alt+Space");
    expect(changes).toEqual([]);
    expect(calls("resume_shortcuts")).toBe(1);
  });

  it("a press inside the field does not end it", () => {
    open("Control+Alt+Space");
    fireEvent.pointerDown(field());
    expect(field().dataset.listening).toBe("true");
    expect(calls("resume_shortcuts")).toBe(0);
  });

  it("turns the shortcuts back on when it goes away while listening", () => {
    const { unmount } = open("Control+Alt+Space");
    unmount();
    expect(calls("resume_shortcuts")).toBe(1);
  });

  it("swallows the key-up of the key that ended the capture", () => {
    open("Control+Alt+Space");
    key(" ", "Space", { ctrlKey: true, altKey: true });
    const up = new KeyboardEvent("keyup", { key: " ", code: "Space", bubbles: true, cancelable: true });
    const passedOn = vi.fn();
    document.addEventListener("keyup", passedOn);
    field().dispatchEvent(up);
    document.removeEventListener("keyup", passedOn);
    expect(up.defaultPrevented).toBe(true);
    expect(passedOn).not.toHaveBeenCalled();
    // Later key-ups are the page's again.
    const later = new KeyboardEvent("keyup", { key: " ", code: "Space", bubbles: true, cancelable: true });
    field().dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });

  it("clears the cancel key to nothing", () => {
    render(<Field initial="Escape" kind="cancel" />);
    fireEvent.click(screen.getByRole("button", { name: "Clear shortcut" }));
    expect(changes).toEqual([null]);
    expect(shown()).toBe("not set");
    expect(screen.queryByRole("button", { name: "Clear shortcut" })).toBeNull();
  });
});
