import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { MainWindow } from "../frame/MainWindow";
import { initialData, useAppStore } from "../store";
import { backend, builtinProvider, defaultSettings } from "../test/fakeBridge";
import type { Account, AppSettings, Provider } from "../types";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const account: Account = { plan_id: "free", phone: "13800000000", email: null };
const localServer: Provider = { ...builtinProvider, id: "p-local", preset: "whisper", name: "Local" };

beforeEach(() => {
  backend.reset();
  useAppStore.setState(initialData());
  backend.on("usage_months", () => []);
});

async function renderWith(settings: Partial<AppSettings> = {}) {
  backend.on("get_settings", () => ({ ...defaultSettings, ...settings }));
  render(<MainWindow />);
  await screen.findByRole("navigation", { name: "Views" });
}

const tour = () => screen.findByRole("dialog");
const counter = (dialog: HTMLElement) => dialog.querySelector(".machine")!.textContent;
const savedTourDone = () =>
  backend.callsOf("save_settings").map((call) => (call.args?.value as AppSettings).tourDone);
const pressCtrl = (code: string, key: string) =>
  act(() => {
    fireEvent.keyDown(window, { ctrlKey: true, code, key });
  });

describe("Tour", () => {
  it("is not shown to a user with usage, and is marked done at once", async () => {
    backend.on("usage_months", () => ["2026-11"]);
    await renderWith();
    await vi.waitFor(() => expect(savedTourDone()).toEqual([true]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["done before", { tourDone: true }, () => {}],
    ["the usage question fails", {}, () => backend.on("usage_months", () => { throw "database: locked"; })],
  ])("stays closed when %s", async (_, settings, prepare) => {
    prepare();
    await renderWith(settings);
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(savedTourDone()).toEqual([]);
  });

  it.each([
    ["signed out of the built-in service", [builtinProvider], null, "p-builtin", 6],
    ["signed in to the built-in service", [builtinProvider], account, "p-builtin", 5],
    ["with another provider as default", [builtinProvider, localServer], null, "p-local", 5],
  ])("%s counts its steps and ends on Get started", async (_, providers, who, id, count) => {
    backend.on("list_providers", () => providers);
    backend.on("account_status", () => who);
    await renderWith({ defaultTranscriptionProviderId: id });
    const dialog = await tour();
    expect(counter(dialog)).toBe(`1 / ${count}`);
    const titles = [];
    for (let step = 1; step < count; step++) {
      titles.push(within(dialog).getByRole("heading").textContent);
      fireEvent.click(within(dialog).getByRole("button", { name: "Next" }));
    }
    titles.push(within(dialog).getByRole("heading").textContent);
    expect(titles.includes("Sign in first")).toBe(count === 6);
    expect(counter(dialog)).toBe(`${count} / ${count}`);
    expect(within(dialog).queryByRole("button", { name: "Skip" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Quillowind keeps running in the background" })).toBe(dialog);
    fireEvent.click(within(dialog).getByRole("button", { name: "Get started" }));
    await vi.waitFor(() => expect(savedTourDone()).toEqual([true]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("appears when the effects run twice, as in a development build", async () => {
    render(
      <StrictMode>
        <MainWindow />
      </StrictMode>,
    );
    await screen.findByRole("navigation", { name: "Views" });
    const dialog = await tour();
    expect(within(dialog).getByRole("heading").textContent).toBe("Your shortcut");
  });

  it("draws nothing while the built-in service's account is loading", async () => {
    let answer!: (value: Account | null) => void;
    backend.on("account_status", () => new Promise((resolve) => (answer = resolve)));
    await renderWith();
    await vi.waitFor(() => expect(backend.callsOf("usage_months")).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => answer(null));
    expect(counter(await tour())).toBe("1 / 6");
  });

  it.each([
    ["Skip", (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole("button", { name: "Skip" }))],
    ["Escape", (dialog: HTMLElement) => fireEvent.keyDown(dialog, { key: "Escape" })],
  ])("%s closes the tour and marks it done", async (_, leave) => {
    await renderWith();
    leave(await tour());
    await vi.waitFor(() => expect(savedTourDone()).toEqual([true]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["toggle", "Control+Alt+Space", "In any app, press Ctrl+Alt+Space to start talking"],
    ["pushToTalk", "ControlRight", "In any app, hold Right Ctrl and talk"],
    ["toggle", "", "In any app, press no shortcut set to start talking"],
  ] as const)("step 1 in %s mode with %j reads %s", async (activation, mainShortcut, text) => {
    await renderWith({ activation, mainShortcut });
    const dialog = await tour();
    expect(dialog.getAttribute("aria-describedby")).toBeTruthy();
    const body = document.getElementById(dialog.getAttribute("aria-describedby")!)!;
    expect(body.textContent).toContain(text);
    expect(body.querySelectorAll("kbd")).toHaveLength(mainShortcut === "" ? 0 : mainShortcut.split("+").length);
    if (mainShortcut === "") expect(body.querySelector(".machine")?.textContent).toBe("no shortcut set");
  });

  // A shortcut another program holds does nothing when pressed: step 1 says so, in place of
  // telling the user to press it, and only while the settings still hold that shortcut.
  it.each([
    ["en", "toggle", "Control+Alt+Space", "Control+Alt+Space", "Quillowind could not register Ctrl+Alt+Space"],
    ["en", "pushToTalk", "Control+Alt+Space", "Control+Alt+Space", "Quillowind could not register Ctrl+Alt+Space"],
    ["zh", "toggle", "Control+Alt+Space", "Control+Alt+Space", "澜笺无法注册 Ctrl+Alt+Space"],
    ["en", "toggle", "Control+Alt+Space", "Control+Shift+F9", "In any app, press Ctrl+Alt+Space"],
  ] as const)(
    "step 1 in %s, %s mode, with %s refused as %s reads %s",
    async (locale, activation, mainShortcut, refused, text) => {
      await renderWith({ activation, mainShortcut });
      act(() => {
        useAppStore.setState({ locale });
        backend.emit("quillowind://shortcut-refused", refused);
      });
      const dialog = await tour();
      const body = document.getElementById(dialog.getAttribute("aria-describedby")!)!;
      expect(body.textContent).toContain(text);
      const taken = refused === mainShortcut;
      expect(/press|hold|按下 Ctrl|按住/i.test(body.textContent!.replace("pressing it", ""))).toBe(!taken);
      expect(body.querySelectorAll("kbd")).toHaveLength(3);
    },
  );

  // The last step promises a shortcut that works any time only while there is one that
  // does: a refused or missing shortcut gets the same reminder of the window, with what is
  // true of the shortcut instead.
  it.each([
    ["en", "Control+Alt+Space", null, "your shortcut works any time"],
    ["zh", "Control+Alt+Space", null, "按快捷键随时可用"],
    ["en", "Control+Alt+Space", "Control+Shift+F9", "your shortcut works any time"],
    ["en", "Control+Alt+Space", "Control+Alt+Space", "another app may be using it, so choose another in Settings"],
    ["zh", "Control+Alt+Space", "Control+Alt+Space", "可能已被其他 App 占用，请在设置中更换"],
    ["en", "", null, "No shortcut is set yet: choose one in Settings"],
    ["zh", "", null, "你还没有设置快捷键，在设置中选一个"],
  ] as const)("the last step in %s with %j, refused %j, reads %s", async (locale, mainShortcut, refused, text) => {
    await renderWith({ mainShortcut });
    act(() => {
      useAppStore.setState({ locale });
      if (refused !== null) backend.emit("quillowind://shortcut-refused", refused);
    });
    const dialog = await tour();
    const next = locale === "zh" ? "下一步" : "Next";
    while (within(dialog).queryByRole("button", { name: next })) {
      fireEvent.click(within(dialog).getByRole("button", { name: next }));
    }
    expect(counter(dialog)).toBe("6 / 6");
    const body = document.getElementById(dialog.getAttribute("aria-describedby")!)!.textContent!;
    expect(body).toContain(text);
    const works = mainShortcut !== "" && refused !== mainShortcut;
    expect(/works any time|随时可用/.test(body)).toBe(works);
    // Coming back to the window holds either way.
    expect(body).toMatch(/applications menu|应用菜单/);
  });

  it("centres step 1 with the whole window veiled when the keys are hidden", async () => {
    await renderWith({ showShortcutHelp: false });
    const dialog = await tour();
    expect(document.querySelector('[data-tour="keys"]')).toBeNull();
    const hole = dialog.querySelector<HTMLElement>('[data-part="hole"]')!;
    const card = dialog.querySelector<HTMLElement>('[data-part="card"]')!;
    const point = { left: `${innerWidth * 0.5}px`, top: `${innerHeight * 0.4}px` };
    expect(hole.style).toMatchObject({ ...point, width: "0px", height: "0px" });
    expect(card.style).toMatchObject({ ...point, transform: "translate(-50%, -50%)" });
  });

  it("lights the keys when they are shown, below which the card sits", async () => {
    await renderWith();
    const dialog = await tour();
    const hole = dialog.querySelector<HTMLElement>('[data-part="hole"]')!;
    // jsdom lays nothing out: the element is a box of no size at the origin.
    expect(hole.style).toMatchObject({ left: "-8px", top: "-8px", width: "16px", height: "16px" });
    expect(dialog.querySelector<HTMLElement>('[data-part="card"]')!.style.top).toBe("22px");
  });

  it("starts again at step 1 after the view was left", async () => {
    await renderWith();
    let dialog = await tour();
    fireEvent.click(within(dialog).getByRole("button", { name: "Next" }));
    expect(counter(dialog)).toBe("2 / 6");
    pressCtrl("Digit2", "2");
    expect(screen.queryByRole("dialog")).toBeNull();
    pressCtrl("Digit1", "1");
    dialog = await tour();
    expect(counter(dialog)).toBe("1 / 6");
    expect(savedTourDone()).toEqual([]);
  });

  it("keeps the palette and the shortcuts dialog from opening under it", async () => {
    await renderWith();
    const dialog = await tour();
    // Wherever the focus is: the tour's own button, or nothing when the
    // window came forward without it.
    const pressOn = (target: Element, code: string, key: string) =>
      act(() => void fireEvent.keyDown(target, { ctrlKey: true, code, key }));
    for (const target of [document.activeElement!, document.body]) {
      pressOn(target, "KeyK", "k");
      pressOn(target, "Slash", "/");
    }
    expect(useAppStore.getState()).toMatchObject({ quickOpen: false, shortcutsOpen: false });
    expect(screen.getAllByRole("dialog")).toEqual([dialog]);

    fireEvent.click(within(dialog).getByRole("button", { name: "Skip" }));
    pressOn(document.body, "KeyK", "k");
    expect(useAppStore.getState().quickOpen).toBe(true);
  });

  it("asks again on the next visit after a failed question", async () => {
    backend.on("usage_months", () => {
      throw "database: locked";
    });
    await renderWith();
    await vi.waitFor(() => expect(backend.callsOf("usage_months")).toHaveLength(1));
    backend.on("usage_months", () => []);
    pressCtrl("Digit3", "3");
    pressCtrl("Digit1", "1");
    expect(counter(await tour())).toBe("1 / 6");
  });
});
