import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings } from "../test/fakeBridge";
import { MainWindow } from "./MainWindow";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const store = useAppStore;

beforeEach(() => {
  backend.reset();
  store.setState(initialData());
  document.documentElement.lang = "en";
});

async function renderLoaded() {
  render(<MainWindow />);
  return screen.findByRole("navigation", { name: "Views" });
}

// Found under an open dialog too, which hides the frame from assistive technology.
const currentView = () =>
  [...document.querySelectorAll('nav[aria-label="Views"] button')]
    .filter((button) => button.getAttribute("aria-current") === "page")
    .map((button) => button.getAttribute("data-tour"));

const heading = () => screen.getByRole("heading", { level: 1 }).textContent;

describe("MainWindow", () => {
  it("listens to the back end's events before it loads", async () => {
    const listening: number[] = [];
    backend.on("get_settings", () => {
      listening.push(backend.listenerCount("quillowind://status"));
      return defaultSettings;
    });
    await renderLoaded();
    expect(listening).toEqual([1]);
  });

  it("shows the dock with three views, the start view first", async () => {
    const dock = await renderLoaded();
    const items = within(dock).getAllByRole("button");
    expect(items.map((item) => item.getAttribute("aria-label"))).toEqual(["Start", "History", "Settings"]);
    expect(items.map((item) => item.getAttribute("data-tour"))).toEqual([
      "dock-start",
      "dock-history",
      "dock-settings",
    ]);
    expect(currentView()).toEqual(["dock-start"]);
    expect(heading()).toBe("Start");
  });

  it("switches views from the dock", async () => {
    const dock = await renderLoaded();
    fireEvent.click(within(dock).getByRole("button", { name: "History" }));
    expect(currentView()).toEqual(["dock-history"]);
    // The history's title names the category shown: all of them at first.
    expect(heading()).toBe("All");
    fireEvent.click(within(dock).getByRole("button", { name: "History" }));
    expect(currentView()).toEqual(["dock-history"]);
    fireEvent.click(within(dock).getByRole("button", { name: "Settings" }));
    expect(heading()).toBe("Settings");
  });

  it("speaks the stored language", async () => {
    backend.on("get_settings", () => ({ ...defaultSettings, language: "zh" }));
    render(<MainWindow />);
    const dock = await screen.findByRole("navigation", { name: "页面" });
    expect(within(dock).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "首页",
      "历史",
      "设置",
    ]);
    expect(document.documentElement.lang).toBe("zh-CN");
  });

  it("shows what start-up found wrong with the user's folders, once, even before it has loaded", async () => {
    const notice =
      "Recordings are not being saved: /home/u/.local/share/app/recordings: it is a symbolic link to /mnt/disk, which is not a folder.";
    backend.on("get_settings", () => {
      // Held for the page until it was ready: it comes while the stored data is still on its way.
      backend.emit("quillowind://notice", notice);
      return defaultSettings;
    });
    await renderLoaded();
    const shown = await screen.findByText(notice);
    expect(shown.closest("[data-sonner-toast]")?.getAttribute("data-type")).toBe("warning");
    expect(screen.getAllByText(notice)).toHaveLength(1);
    // It stays until the user closes it.
    fireEvent.click(within(shown.closest("[data-sonner-toast]") as HTMLElement).getByRole("button", { name: "Close" }));
    await vi.waitFor(() => expect(screen.queryByText(notice)).toBeNull());
  });

  it("shows why it could not start, and no dock, when the settings cannot be read", async () => {
    backend.on("get_settings", () => {
      throw "database: unable to open database file";
    });
    render(<MainWindow />);
    expect(await screen.findByText("Quillowind could not start")).toBeTruthy();
    expect(screen.getByText("database: unable to open database file")).toBeTruthy();
    expect(screen.queryByRole("navigation")).toBeNull();
  });
});

describe("the window's keys", () => {
  type Keys = Partial<
    Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "isComposing" | "repeat" | "keyCode">
  > & {
    code: string;
    key: string;
  };
  const press = (keys: Keys) => fireEvent.keyDown(window, keys);

  it.each<[string, Keys, string]>([
    ["Ctrl+1", { ctrlKey: true, code: "Digit1", key: "1" }, "dock-start"],
    ["Ctrl+2", { ctrlKey: true, code: "Digit2", key: "2" }, "dock-history"],
    ["Ctrl+3", { ctrlKey: true, code: "Digit3", key: "3" }, "dock-settings"],
    ["Meta+2", { metaKey: true, code: "Digit2", key: "2" }, "dock-history"],
    ["Ctrl+2 where that key types é", { ctrlKey: true, code: "Digit2", key: "é" }, "dock-history"],
    ["Ctrl+, on its usual key", { ctrlKey: true, code: "Comma", key: "," }, "dock-settings"],
    ["Ctrl+, where another key types it", { ctrlKey: true, code: "KeyM", key: "," }, "dock-settings"],
  ])("%s switches the view", async (_, keys, view) => {
    await renderLoaded();
    if (view === "dock-start") fireEvent.click(screen.getByRole("button", { name: "History" }));
    let notPrevented = true;
    act(() => {
      notPrevented = press(keys);
    });
    expect(currentView()).toEqual([view]);
    expect(notPrevented).toBe(false);
  });

  it.each<[string, Keys]>([
    ["Ctrl+Alt+2", { ctrlKey: true, altKey: true, code: "Digit2", key: "2" }],
    ["Ctrl+Shift+2", { ctrlKey: true, shiftKey: true, code: "Digit2", key: "@" }],
    ["2 alone", { code: "Digit2", key: "2" }],
    ["Ctrl+4", { ctrlKey: true, code: "Digit4", key: "4" }],
    ["Ctrl+Comma where that key types something else", { ctrlKey: true, code: "Comma", key: ";" }],
    ["Ctrl+Shift+K", { ctrlKey: true, shiftKey: true, code: "KeyK", key: "K" }],
    ["Ctrl+Alt+K", { ctrlKey: true, altKey: true, code: "KeyK", key: "k" }],
    ["Ctrl+2 while an input method composes", { ctrlKey: true, code: "Digit2", key: "2", isComposing: true }],
    ["Ctrl+K while an input method composes", { ctrlKey: true, code: "KeyK", key: "k", isComposing: true }],
    ["Ctrl+2 that starts a composition", { ctrlKey: true, code: "Digit2", key: "Process", keyCode: 229 }],
    ["Ctrl+2 repeated by a held key", { ctrlKey: true, code: "Digit2", key: "2", repeat: true }],
    ["Ctrl+/ repeated by a held key", { ctrlKey: true, code: "Slash", key: "/", repeat: true }],
  ])("%s does nothing and is left alone", async (_, keys) => {
    await renderLoaded();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    let notPrevented = false;
    act(() => {
      notPrevented = press(keys);
    });
    expect(notPrevented).toBe(true);
    expect(currentView()).toEqual(["dock-history"]);
    expect(store.getState()).toMatchObject({ quickOpen: false, shortcutsOpen: false });
  });

  it.each<[string, Keys, "quickOpen" | "shortcutsOpen"]>([
    ["Ctrl+K", { ctrlKey: true, code: "KeyK", key: "k" }, "quickOpen"],
    ["Ctrl+K where that key types another letter", { ctrlKey: true, code: "KeyK", key: "л" }, "quickOpen"],
    ["Ctrl+/", { ctrlKey: true, code: "Slash", key: "/" }, "shortcutsOpen"],
  ])("%s opens and closes its dialog", async (_, keys, flag) => {
    await renderLoaded();
    act(() => void press(keys));
    expect(store.getState()[flag]).toBe(true);
    act(() => void press(keys));
    expect(store.getState()[flag]).toBe(false);
  });
});

describe("the window's keys in a text field", () => {
  // A field of some view, with the keyboard focus.
  function focusedField(html: string): HTMLElement {
    const holder = document.createElement("div");
    holder.innerHTML = html;
    document.body.append(holder);
    const field = holder.querySelector<HTMLElement>("[data-field]")!;
    field.focus();
    return field;
  }

  afterEach(() => document.querySelectorAll("[data-field]").forEach((field) => field.parentElement!.remove()));

  it.each<[string, boolean, string]>([
    ["a text input", true, '<input data-field type="text">'],
    ["a search input", true, '<input data-field type="search">'],
    ["a text area", true, "<textarea data-field></textarea>"],
    ["an editable paragraph", true, '<div contenteditable><p data-field tabindex="0">x</p></div>'],
    ["a check box", false, '<input data-field type="checkbox">'],
    ["a paragraph made read-only again", false, '<div contenteditable><p contenteditable="false" data-field tabindex="0">x</p></div>'],
  ])("in %s, Ctrl with a digit or the comma belongs to the field: %s", async (_, fieldKeeps, html) => {
    await renderLoaded();
    const field = focusedField(html);
    for (const [code, key, view] of [
      ["Digit2", "2", "dock-history"],
      ["Comma", ",", "dock-settings"],
    ]) {
      fireEvent.click(screen.getByRole("button", { name: "Start" }));
      field.focus();
      let notPrevented = false;
      act(() => {
        notPrevented = fireEvent.keyDown(field, { ctrlKey: true, code, key });
      });
      expect(notPrevented).toBe(fieldKeeps);
      expect(currentView()).toEqual([fieldKeeps ? "dock-start" : view]);
    }
  });

  it("opens the palette and the shortcuts from a text field all the same", async () => {
    await renderLoaded();
    const field = focusedField('<input data-field type="text">');
    act(() => void fireEvent.keyDown(field, { ctrlKey: true, code: "KeyK", key: "k" }));
    act(() => void fireEvent.keyDown(field, { ctrlKey: true, code: "Slash", key: "/" }));
    expect(store.getState()).toMatchObject({ quickOpen: true, shortcutsOpen: true });
  });
});

describe("navigate", () => {
  const navigate = (route: string) => act(() => backend.emit("quillowind://navigate", route));

  it.each([
    ["history", "dock-history"],
    ["settings", "dock-settings"],
    ["start", "dock-start"],
  ])("the route %s shows that view", async (route, view) => {
    await renderLoaded();
    if (route === "start") fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    navigate(route);
    expect(currentView()).toEqual([view]);
  });

  it("sign-in opens the sign-in dialog over the current view and reloads the account", async () => {
    await renderLoaded();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const before = backend.callsOf("account_status").length;
    navigate("sign-in");
    expect(store.getState().signInOpen).toBe(true);
    expect(screen.getByRole("dialog", { name: "Welcome to Quillowind" })).toBeTruthy();
    expect(currentView()).toEqual(["dock-history"]);
    expect(backend.callsOf("account_status")).toHaveLength(before + 1);
  });

  it("plans goes to the start view, opens the plans and reloads the account", async () => {
    await renderLoaded();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const before = backend.callsOf("account_status").length;
    navigate("plans");
    expect(currentView()).toEqual(["dock-start"]);
    await vi.waitFor(() => expect(store.getState().plansOpen).toBe(true));
    expect(store.getState().plansIntent).toBeNull();
    expect(backend.callsOf("account_status")).toHaveLength(before + 1);
  });

  it.each(["Settings", "overlay", ""])("ignores the route %j", async (route) => {
    await renderLoaded();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const calls = backend.calls.length;
    navigate(route);
    expect(currentView()).toEqual(["dock-history"]);
    expect(store.getState()).toMatchObject({ signInOpen: false, plansOpen: false });
    expect(backend.calls).toHaveLength(calls);
  });
});
