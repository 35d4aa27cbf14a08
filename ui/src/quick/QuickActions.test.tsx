import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings } from "../test/fakeBridge";
import { MainWindow } from "../frame/MainWindow";
import type { AppSettings } from "../types";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const store = useAppStore;

beforeEach(() => {
  backend.reset();
  store.setState(initialData());
});

async function renderWith(settings: Partial<AppSettings> = {}) {
  backend.on("get_settings", () => ({ ...defaultSettings, ...settings }));
  render(<MainWindow />);
  await screen.findByRole("navigation", { name: "Views" });
}

function pressCtrl(code: string, key: string) {
  fireEvent.keyDown(window, { ctrlKey: true, code, key });
}

async function openPalette() {
  act(() => pressCtrl("KeyK", "k"));
  return screen.findByRole("textbox", { name: "Search History, or go to" });
}

const options = () =>
  within(screen.getByRole("listbox", { name: "Quick actions" })).queryAllByRole("option");
// An entry's name is its label; the key caps beside it are not read with it.
const labelOf = (option: HTMLElement) =>
  document.getElementById(option.getAttribute("aria-labelledby")!)?.textContent;
const selectedLabel = () => {
  const selected = options().find((option) => option.getAttribute("aria-selected") === "true");
  return selected && labelOf(selected);
};
const currentView = () =>
  document.querySelector('nav[aria-label="Views"] [aria-current="page"]')?.getAttribute("data-tour");

describe("QuickActions", () => {
  it("opens and closes with Ctrl+K, emptied each time, and gives the focus back", async () => {
    await renderWith();
    const dock = document.querySelector<HTMLButtonElement>('[data-tour="dock-history"]')!;
    dock.focus();
    const input = await openPalette();
    expect(input).toHaveProperty("ownerDocument.activeElement", input);
    fireEvent.change(input, { target: { value: "sz" } });
    act(() => pressCtrl("KeyK", "k"));
    expect(screen.queryByRole("listbox")).toBeNull();
    await vi.waitFor(() => expect(document.activeElement).toBe(dock));
    const again = await openPalette();
    expect(again).toHaveProperty("value", "");
    expect(selectedLabel()).toBe("Search History");
  });

  it.each([
    ["sz", ["Search History for “sz”", "Settings"]],
    ["设置", ["Search History for “设置”", "Settings"]],
    ["dark mode", ["Search History for “dark mode”", "Switch to dark mode"]],
    ["nothing like it", ["Search History for “nothing like it”"]],
  ])("typing %s lists %j under their groups", async (query, labels) => {
    await renderWith();
    fireEvent.change(await openPalette(), { target: { value: query } });
    expect(options().map(labelOf)).toEqual(labels);
    const groups = [...document.querySelectorAll('[role="listbox"] [role="presentation"]')];
    expect(groups.length).toBe(new Set(labels.map((l) => (l.startsWith("Search") ? 0 : 1))).size);
  });

  it("runs the search entry on Enter after typing, and the history shows the query", async () => {
    await renderWith();
    document.querySelector<HTMLButtonElement>('[data-tour="dock-settings"]')!.focus();
    const input = await openPalette();
    fireEvent.change(input, { target: { value: "  sz " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(currentView()).toBe("dock-history");
    const field = await screen.findByDisplayValue("sz");
    expect(store.getState().request).toBeNull();
    // The search took the focus; the palette's close leaves it there.
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(document.activeElement).toBe(field);
  });

  it.each([
    ["settings", 1, "dock-settings"],
    ["history", 1, "dock-history"],
    ["home", 1, "dock-start"],
  ])("typing %s and Enter on entry %i goes to %s", async (query, downs, view) => {
    await renderWith();
    act(() => pressCtrl("Digit2", "2"));
    const input = await openPalette();
    fireEvent.change(input, { target: { value: query } });
    for (let i = 0; i < downs; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(currentView()).toBe(view);
  });

  it.each([
    ["dark", "Switch to light mode", "light"],
    ["light", "Switch to dark mode", "dark"],
  ] as const)("on a %s page the theme entry reads %s and saves %s", async (theme, label, saved) => {
    await renderWith({ theme });
    const input = await openPalette();
    fireEvent.change(input, { target: { value: "theme" } });
    const entry = screen.getByRole("option", { name: label });
    fireEvent.click(entry);
    await vi.waitFor(() => expect(backend.callsOf("save_settings")).toHaveLength(1));
    expect(backend.callsOf("save_settings")[0]!.args).toMatchObject({ value: { theme: saved } });
    expect(document.documentElement.classList.contains("dark")).toBe(saved === "dark");
  });

  it("moves the selection with the arrows, wrapping, and back to the first on typing", async () => {
    await renderWith();
    const input = await openPalette();
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(selectedLabel()).toBe("Switch to dark mode");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(selectedLabel()).toBe("Search History");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(selectedLabel()).toBe("History");
    expect(input.getAttribute("aria-activedescendant")).toBe(
      options().find((o) => labelOf(o) === "History")!.id,
    );
    fireEvent.change(input, { target: { value: "s" } });
    expect(selectedLabel()).toBe("Search History for “s”");
    fireEvent.pointerMove(screen.getByRole("option", { name: "Settings" }));
    expect(selectedLabel()).toBe("Settings");
  });

  // Each case is an Enter that would run the search entry but for the guard;
  // the plain Enter after it shows that the field still acts on Enter.
  it.each([
    ["composing", { key: "Enter", isComposing: true }],
    // The Enter that commits the first candidate as the composition starts.
    ["starting a composition", { key: "Enter", isComposing: true, keyCode: 229 }, true],
    ["Enter with the composition key code", { key: "Enter", keyCode: 229 }],
  ])("does nothing on Enter while an input method is %s", async (_, init, started = false) => {
    await renderWith();
    const input = await openPalette();
    fireEvent.change(input, { target: { value: "sz" } });
    if (started) fireEvent.compositionStart(input, { data: "" });
    fireEvent.keyDown(input, init);
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(currentView()).toBe("dock-start");
    if (started) fireEvent.compositionEnd(input, { data: "sz" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(currentView()).toBe("dock-history");
  });

  it("opens the shortcuts dialog from its entry", async () => {
    await renderWith();
    const input = await openPalette();
    fireEvent.change(input, { target: { value: "kjj" } });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(await screen.findByRole("dialog", { name: "Keyboard shortcuts" })).toBeTruthy();
    expect(store.getState().quickOpen).toBe(false);
  });

  it("changes the shortcut on the start page, from another view", async () => {
    await renderWith();
    act(() => pressCtrl("Digit3", "3"));
    const input = await openPalette();
    fireEvent.change(input, { target: { value: "ggkjj" } });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(currentView()).toBe("dock-start");
    await vi.waitFor(() => expect(store.getState().request).toBeNull());
    // The capture runs: the big keys give way to its prompt.
    expect(document.querySelector('[data-tour="keys"]')?.textContent).not.toContain("Space");
  });
});
