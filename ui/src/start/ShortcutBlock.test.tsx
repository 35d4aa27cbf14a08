import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore, wireEvents } from "../store";
import { backend, builtinProvider, defaultSettings } from "../test/fakeBridge";
import type { AppSettings } from "../types";
import { StartPage } from "./StartPage";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const local = { ...builtinProvider, id: "p-local", preset: "whisper-cpp" };

function renderPage(settings: Partial<AppSettings> = {}) {
  useAppStore.setState({
    ...initialData(),
    ready: true,
    settings: { ...defaultSettings, defaultTranscriptionProviderId: local.id, ...settings },
    providers: [local],
    account: { state: "ready", account: { id: "u1" } },
  });
  return render(<StartPage onOpenSettings={() => {}} onOpenHistory={() => {}} />);
}

const settle = () => act(async () => {});
const block = () => document.querySelector<HTMLElement>('[data-tour="keys"]');
const bigKeys = () => screen.getByRole("button", { name: "Change the shortcut" });
const caps = () =>
  [...(block()?.querySelectorAll("kbd") ?? [])].map((cap) => cap.textContent);
const saved = () => backend.callsOf("save_settings").map((c) => c.args?.value as AppSettings);

beforeEach(() => {
  backend.reset();
  backend.on("suspend_shortcuts", () => null);
  backend.on("resume_shortcuts", () => null);
  backend.on("accessibility_granted", () => true);
  backend.on("input_monitoring_missing", () => false);
});

describe("the start page's shortcut block", () => {
  it.each<[string, string[], string]>([
    ["Control+Alt+Space", ["Ctrl", "Alt", "Space"], "Press these keys together"],
    ["ControlRight", ["Right Ctrl"], "Press the shortcut in any app"],
    ["Control+Shift+Digit1", ["Ctrl", "Shift", "1"], "Press these keys together"],
  ])("shows %s as big caps with its hint", (mainShortcut, labels, hint) => {
    renderPage({ mainShortcut });
    expect(caps()).toEqual(labels);
    expect(block()!.textContent).toContain(hint);
  });

  it("says when there is no shortcut", () => {
    renderPage({ mainShortcut: "" });
    expect(caps()).toEqual([]);
    expect(bigKeys().textContent).toBe("no shortcut set");
  });

  it("records a new shortcut from the keys and saves it", async () => {
    renderPage();
    fireEvent.click(bigKeys());
    expect(backend.callsOf("suspend_shortcuts")).toHaveLength(1);
    expect(bigKeys().textContent).toBe("Press keys…");
    expect(block()!.textContent).toContain("Press Esc to cancel");
    fireEvent.keyDown(bigKeys(), { key: "d", code: "KeyD" });
    expect(bigKeys().textContent).toBe("hold Ctrl, Alt or Shift");
    fireEvent.keyDown(bigKeys(), { key: "k", code: "KeyK", ctrlKey: true, altKey: true });
    await settle();
    expect(saved().at(-1)?.mainShortcut).toBe("Control+Alt+KeyK");
    expect(caps()).toEqual(["Ctrl", "Alt", "K"]);
    expect(backend.callsOf("resume_shortcuts")).toHaveLength(1);
  });

  it("takes right Alt alone from the back end's listener", async () => {
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: /Change$/ }));
    act(() => backend.emit("quillowind://modifier-key", "AltRight"));
    await settle();
    expect(saved().at(-1)?.mainShortcut).toBe("AltRight");
    expect(caps()).toEqual(["Right Alt"]);
  });

  it("starts a capture asked for through the store, and clears the request", () => {
    renderPage({ showShortcutHelp: false });
    expect(block()).toBeNull();
    act(() => useAppStore.getState().setRequest({ kind: "changeShortcut" }));
    expect(useAppStore.getState().request).toBeNull();
    expect(bigKeys().textContent).toBe("Press keys…");
    expect(backend.callsOf("suspend_shortcuts")).toHaveLength(1);
  });

  it("with the help hidden, offers the shortcut from a keyboard button's menu", async () => {
    renderPage({ showShortcutHelp: false });
    const button = screen.getByRole("button", { name: "Keyboard shortcuts" });
    fireEvent.keyDown(button, { key: "Enter" });
    const menu = await screen.findByRole("menu");
    expect(within(menu).getByText("Ctrl")).toBeTruthy();
    expect(menu.textContent).toContain("Press these keys together");
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Change the shortcut" }));
    await settle();
    expect(bigKeys().textContent).toBe("Press keys…");
    expect(screen.queryByRole("button", { name: "Keyboard shortcuts" })).toBeNull();
  });

  it.each<[boolean | undefined, boolean]>([
    [true, false],
    [false, true],
    [undefined, false],
  ])("the help toggle turns showShortcutHelp %s into %s", async (showShortcutHelp, next) => {
    renderPage({ showShortcutHelp } as Partial<AppSettings>);
    const trigger =
      showShortcutHelp === false
        ? screen.getByRole("button", { name: "Keyboard shortcuts" })
        : screen.getByRole("button", { name: "Shortcut options" });
    fireEvent.keyDown(trigger, { key: "Enter" });
    const menu = await screen.findByRole("menu");
    fireEvent.click(
      within(menu).getByRole("menuitem", {
        name: next ? "Show the shortcut help" : "Hide the shortcut help",
      }),
    );
    await settle();
    expect(saved().at(-1)?.showShortcutHelp).toBe(next);
  });
});

describe("the start page's notice of a shortcut that could not be registered", () => {
  let stop: () => void = () => {};
  beforeEach(() => {
    stop = wireEvents();
  });
  afterEach(() => stop());

  const notice = () => document.querySelector<HTMLElement>('[data-part="shortcut-refused"]');
  const hint = () => document.querySelector('[data-part="hint"]');
  const refuse = (text: string | null) =>
    act(() => backend.emit("quillowind://shortcut-refused", text));

  function renderWithSettingsLink(settings: Partial<AppSettings> = {}) {
    const onOpenSettings = vi.fn();
    renderPage(settings);
    cleanup();
    render(<StartPage onOpenSettings={onOpenSettings} onOpenHistory={() => {}} />);
    return onOpenSettings;
  }

  it("replaces the hint while the shortcut is refused, and leads to the settings", () => {
    const onOpenSettings = renderWithSettingsLink();
    expect(notice()).toBeNull();
    refuse("Control+Alt+Space");
    expect(hint()).toBeNull();
    expect(notice()!.textContent).toBe(
      "Quillowind could not register Ctrl+Alt+Space: another app may be using it, so pressing it does nothing. Choose another in Settings",
    );
    expect(within(notice()!).getAllByText(/^(Ctrl|Alt|Space)$/)).toHaveLength(3);
    fireEvent.click(within(notice()!).getByRole("button", { name: "Choose another in Settings" }));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
    // A shortcut put in place takes the notice away.
    refuse(null);
    expect(notice()).toBeNull();
    expect(hint()!.textContent).toContain("Press these keys together");
  });

  it("says it in Chinese too", () => {
    renderPage();
    act(() => useAppStore.setState({ locale: "zh" }));
    refuse("Control+Alt+Space");
    expect(notice()!.textContent).toBe(
      "澜笺无法注册 Ctrl+Alt+Space，可能已被其他 App 占用，按下不会有反应。在设置中更换",
    );
  });

  it("still shows with the shortcut help hidden", () => {
    renderPage({ showShortcutHelp: false });
    refuse("Control+Alt+Space");
    expect(block()).toBeNull();
    expect(notice()!.textContent).toContain("could not register");
  });

  // The page shows a new shortcut as soon as it was captured; the back end's word on it
  // follows once it tried it. Until then the older refusal is not about what is shown.
  it("speaks only of the shortcut the settings hold", () => {
    renderPage({ mainShortcut: "Control+Shift+F9" });
    refuse("Control+Alt+Space");
    expect(notice()).toBeNull();
    refuse("Control+Shift+F9");
    expect(notice()).not.toBeNull();
    act(() => void useAppStore.getState().patchSettings({ mainShortcut: "Control+Alt+KeyK" }));
    expect(notice()).toBeNull();
  });
});

describe("the start page's permission prompt", () => {
  it("stays away while typing into other apps is allowed", async () => {
    renderPage();
    await settle();
    expect(document.querySelector('[data-part="permission"]')).toBeNull();
  });

  it.each<[string, () => unknown, boolean, string | null]>([
    ["granted now", () => true, false, null],
    ["still denied", () => false, true, "info"],
    [
      "a failure",
      () => {
        throw "could not ask for permission: boom";
      },
      true,
      "error",
    ],
  ])("Allow, %s", async (_, answer, stillShown, toastKind) => {
    const info = vi.spyOn(toast, "info");
    const error = vi.spyOn(toast, "error");
    backend.on("accessibility_granted", () => false);
    backend.on("request_accessibility", answer);
    renderPage();
    await settle();
    const prompt = document.querySelector('[data-part="permission"]')!;
    expect(prompt.textContent).toContain("Allow Quillowind to type into other apps");
    fireEvent.click(within(prompt as HTMLElement).getByRole("button", { name: "Allow" }));
    await settle();
    expect(document.querySelector('[data-part="permission"]') !== null).toBe(stillShown);
    expect(info).toHaveBeenCalledTimes(toastKind === "info" ? 1 : 0);
    expect(error).toHaveBeenCalledTimes(toastKind === "error" ? 1 : 0);
  });
});
