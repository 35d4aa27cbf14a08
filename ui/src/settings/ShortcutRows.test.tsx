import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, builtinProvider, defaultSettings } from "../test/fakeBridge";
import type { AppSettings } from "../types";
import { SettingsPage } from "./SettingsPage";

vi.mock("../bridge", () => import("../test/fakeBridge"));

function renderPage(settings: Partial<AppSettings> = {}) {
  useAppStore.setState({
    ...initialData(),
    ready: true,
    settings: { ...defaultSettings, ...settings },
    providers: [builtinProvider],
  });
  return render(<SettingsPage />);
}

const settle = () => act(async () => {});
const field = (name: string) => screen.getByRole("button", { name });
const saved = () => backend.callsOf("save_settings").map((c) => c.args?.value as AppSettings);

beforeEach(() => {
  backend.reset();
  backend.on("suspend_shortcuts", () => null);
  backend.on("resume_shortcuts", () => null);
  backend.on("accessibility_granted", () => true);
  backend.on("input_monitoring_missing", () => false);
  backend.on("audio_devices", () => []);
  backend.on("stop_mic_check", () => new Uint8Array());
});

describe("the activation rows", () => {
  it("show the stored shortcut, how it activates and the cancel key", async () => {
    renderPage({ mainShortcut: "ControlRight", activation: "pushToTalk", cancelShortcut: null });
    await settle();
    expect(field("Shortcut").textContent).toBe("Right Ctrl");
    expect(screen.getByRole("combobox", { name: "Activation" }).textContent).toBe("Hold while talking");
    expect(field("Cancel key").textContent).toBe("not set");
  });

  // The back end could not register the stored shortcut (another program holds it): its row
  // says so where the hint stands, and the field is described by it. A refusal of some other
  // shortcut than the stored one says nothing about this one.
  it.each([
    ["en", "Control+Alt+Space", "Quillowind could not register this shortcut"],
    ["zh", "Control+Alt+Space", "澜笺无法注册这个快捷键"],
    ["en", "Control+Shift+F9", null],
    ["en", null, null],
  ] as const)("in %s, with %s refused, say it is taken: %s", async (locale, refused, taken) => {
    renderPage({ mainShortcut: "Control+Alt+Space" });
    act(() => useAppStore.setState({ locale, refusedShortcut: refused }));
    await settle();
    const row = field(locale === "zh" ? "快捷键" : "Shortcut").closest("[data-row]")!;
    const notice = row.querySelector('[data-part="shortcut-taken"]');
    if (taken === null) {
      expect(notice).toBeNull();
      return;
    }
    expect(notice!.textContent).toContain(taken);
    const described = field(locale === "zh" ? "快捷键" : "Shortcut").getAttribute("aria-describedby");
    expect(document.getElementById(described ?? "")?.textContent).toContain(taken);
  });

  it("save a main shortcut recorded from the keys", async () => {
    renderPage();
    fireEvent.click(field("Shortcut"));
    fireEvent.keyDown(field("Shortcut"), { key: "F8", code: "F8", shiftKey: true });
    await settle();
    expect(saved().at(-1)?.mainShortcut).toBe("Shift+F8");
    expect(field("Shortcut").textContent).toBe("Shift+F8");
  });

  it("switch the activation to hold", async () => {
    renderPage();
    fireEvent.pointerDown(screen.getByRole("combobox", { name: "Activation" }), {
      button: 0,
      ctrlKey: false,
      pointerType: "mouse",
    });
    fireEvent.click(await screen.findByRole("option", { name: "Hold while talking" }));
    await settle();
    expect(saved().at(-1)?.activation).toBe("pushToTalk");
  });

  it.each<[string, () => void, string | null, string]>([
    ["records Escape as the cancel key", () => fireEvent.keyDown(field("Cancel key"), { key: "Escape", code: "Escape" }), "Escape", "Esc"],
    ["records a bare key", () => fireEvent.keyDown(field("Cancel key"), { key: "q", code: "KeyQ" }), "KeyQ", "Q"],
    ["clears the cancel key to null", () => fireEvent.click(screen.getByRole("button", { name: "Clear shortcut" })), null, "not set"],
  ])("%s", async (_, act_, stored, shown) => {
    renderPage({ cancelShortcut: "Shift+Escape" });
    if (stored !== null) fireEvent.click(field("Cancel key"));
    act_();
    await settle();
    expect(saved().at(-1)?.cancelShortcut).toBe(stored);
    expect(field("Cancel key").textContent).toBe(shown);
  });
});

describe("the permission card", () => {
  it("stays away while keystrokes can be sent", async () => {
    renderPage();
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each<[string, () => unknown, boolean, "info" | "error" | null]>([
    ["granted now", () => true, false, null],
    ["still refused", () => false, true, "info"],
    [
      "failing",
      () => {
        throw "could not ask for permission: boom";
      },
      true,
      "error",
    ],
  ])("asks again, %s", async (_, answer, stillShown, toastKind) => {
    const info = vi.spyOn(toast, "info");
    const error = vi.spyOn(toast, "error");
    backend.on("accessibility_granted", () => false);
    backend.on("request_accessibility", answer);
    renderPage();
    await settle();
    const card = screen.getByRole("alert");
    expect(card.textContent).toContain("Quillowind cannot paste yet");
    fireEvent.click(within(card).getByRole("button", { name: "Ask for permission" }));
    await settle();
    expect(screen.queryByRole("alert") !== null).toBe(stillShown);
    expect(info.mock.calls).toEqual(
      toastKind === "info" ? [["Let Quillowind send keystrokes on this computer, then restart it."]] : [],
    );
    expect(error.mock.calls).toEqual(toastKind === "error" ? [["could not ask for permission: boom"]] : []);
  });

  it("asks again when the window comes forward", async () => {
    renderPage();
    await settle();
    expect(backend.callsOf("accessibility_granted")).toHaveLength(1);
    backend.on("accessibility_granted", () => false);
    fireEvent.focus(window);
    await settle();
    expect(backend.callsOf("accessibility_granted")).toHaveLength(2);
    expect(screen.getByRole("alert")).toBeTruthy();
  });
});
