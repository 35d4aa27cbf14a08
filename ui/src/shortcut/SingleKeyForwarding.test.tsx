import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "../test/fakeBridge";
import { ShortcutField } from "./ShortcutField";
import { SingleKeyForwarding } from "./SingleKeyForwarding";

vi.mock("../bridge", () => import("../test/fakeBridge"));

type Step =
  | ["down" | "up", string, string]
  | ["repeat", string, string]
  | ["blur"];

const sent = () =>
  backend
    .callsOf("single_key_from_window")
    .map(({ args }) => `${args?.code} ${args?.down ? "down" : "up"}`);

beforeEach(() => {
  backend.reset();
  backend.on("single_key_from_window", () => null);
  backend.on("suspend_shortcuts", () => null);
  backend.on("resume_shortcuts", () => null);
});

describe("SingleKeyForwarding", () => {
  it.each<[string, Step[], string[]]>([
    [
      "right Alt with a letter typed while it is held",
      [["down", "Alt", "AltRight"], ["down", "k", "KeyK"], ["up", "k", "KeyK"], ["up", "Alt", "AltRight"]],
      ["AltRight down", "KeyK down", "AltRight up"],
    ],
    [
      "AltGraph counts as right Alt",
      [["down", "AltGraph", "AltRight"], ["up", "AltGraph", ""]],
      ["AltRight down", "AltRight up"],
    ],
    [
      "a tap of right Ctrl, its auto-repeats left out",
      [["down", "Control", "ControlRight"], ["repeat", "Control", "ControlRight"], ["up", "Control", "ControlRight"]],
      ["ControlRight down", "ControlRight up"],
    ],
    [
      "keys typed with nothing held, and the left Ctrl",
      [["down", "a", "KeyA"], ["down", "Control", "ControlLeft"], ["up", "Control", "ControlLeft"]],
      [],
    ],
    [
      "a window that lost the focus forgets what was held",
      [["down", "Control", "ControlRight"], ["blur"], ["down", "k", "KeyK"]],
      ["ControlRight down"],
    ],
  ])("%s", (_, steps, expected) => {
    render(<SingleKeyForwarding />);
    for (const step of steps) {
      if (step[0] === "blur") fireEvent.blur(window);
      else if (step[0] === "up") fireEvent.keyUp(document.body, { key: step[1], code: step[2] });
      else fireEvent.keyDown(document.body, { key: step[1], code: step[2], repeat: step[0] === "repeat" });
    }
    expect(sent()).toEqual(expected);
  });

  it("stops forwarding when it goes away", () => {
    const { unmount } = render(<SingleKeyForwarding />);
    unmount();
    fireEvent.keyDown(document.body, { key: "Control", code: "ControlRight" });
    expect(sent()).toEqual([]);
  });

  // The back end's listener hears the press itself and ends the capture; a forwarded copy would
  // reach it after the new single key was applied and count as a tap of it.
  it("leaves a press during a shortcut capture to the back end's listener, release and all", () => {
    render(
      <>
        <SingleKeyForwarding />
        <ShortcutField label="field" value="Control+Alt+Space" onChange={() => {}} singleKey />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: "field" }));
    fireEvent.keyDown(document.body, { key: "Control", code: "ControlRight" });
    act(() => backend.emit("quillowind://modifier-key", "ControlRight"));
    fireEvent.keyUp(document.body, { key: "Control", code: "ControlRight" });
    expect(sent()).toEqual([]);
    // Once the capture is over, presses are forwarded again.
    fireEvent.keyDown(document.body, { key: "Control", code: "ControlRight" });
    fireEvent.keyUp(document.body, { key: "Control", code: "ControlRight" });
    expect(sent()).toEqual(["ControlRight down", "ControlRight up"]);
  });
});
