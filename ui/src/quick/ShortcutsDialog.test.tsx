import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings } from "../test/fakeBridge";
import { MainWindow } from "../frame/MainWindow";
import type { AppSettings } from "../types";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => {
  backend.reset();
  useAppStore.setState(initialData());
});

async function openDialog(settings: Partial<AppSettings> = {}) {
  backend.on("get_settings", () => ({ ...defaultSettings, ...settings }));
  render(<MainWindow />);
  await screen.findByRole("navigation", { name: "Views" });
  act(() => {
    fireEvent.keyDown(window, { ctrlKey: true, code: "Slash", key: "/" });
  });
  return screen.findByRole("dialog", { name: "Keyboard shortcuts" });
}

// Each row as its label and what stands on its right, caps joined as drawn.
const rowsOf = (dialog: HTMLElement, section: string) =>
  within(within(dialog).getByRole("region", { name: section }))
    .queryAllByRole("listitem")
    .map((row) => row.textContent);

describe("ShortcutsDialog", () => {
  it.each([
    [
      "toggle with both keys",
      {},
      ["Start and stopCtrl+Alt+Space", "CancelEsc"],
    ],
    [
      "push-to-talk",
      { activation: "pushToTalk", mainShortcut: "ControlRight", cancelShortcut: "" },
      ["Hold to talkRight Ctrl"],
    ],
    ["only the cancel key", { mainShortcut: null, cancelShortcut: "Escape" }, ["CancelEsc"]],
    ["neither key", { mainShortcut: null, cancelShortcut: null }, []],
  ] as const)("lists the dictation keys: %s", async (_, settings, rows) => {
    const dialog = await openDialog(settings as Partial<AppSettings>);
    expect(rowsOf(dialog, "Dictation")).toEqual(rows);
    expect(within(dialog).getByRole("heading", { name: "Dictation" })).toBeTruthy();
  });

  it("lists the window's keys and the editing keys", async () => {
    const dialog = await openDialog();
    expect(rowsOf(dialog, "Window")).toEqual([
      "HomeCtrl+1",
      "HistoryCtrl+2",
      "SettingsCtrl+3orCtrl+,",
      "Quick actionsCtrl+K",
      "This listCtrl+/",
    ]);
    expect(rowsOf(dialog, "Editing in History")).toEqual(["SaveCtrl+Enter", "DiscardEsc"]);
  });

  it("closes on Escape and toggles with Ctrl+/", async () => {
    const dialog = await openDialog();
    fireEvent.keyDown(dialog, { key: "Escape" });
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    act(() => {
      fireEvent.keyDown(window, { ctrlKey: true, code: "Slash", key: "/" });
    });
    await screen.findByRole("dialog", { name: "Keyboard shortcuts" });
    act(() => {
      fireEvent.keyDown(window, { ctrlKey: true, code: "Slash", key: "/" });
    });
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
