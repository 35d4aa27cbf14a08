import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { Events } from "../api";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings, deferred } from "../test/fakeBridge";
import { texts } from "../texts";
import type { AppSettings, Locale } from "../types";
import { UpdateRows } from "./UpdateRows";
import { UpdateToast } from "./UpdateToast";
import { statusText, VersionRow, type VersionState } from "./VersionRow";

vi.mock("../bridge", () => import("../test/fakeBridge"));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn() }) }));

const store = useAppStore;

function prepare({
  locale = "en",
  pending = null,
}: { locale?: Locale; pending?: string | null } = {}) {
  backend.on("app_version", () => "0.2.3");
  backend.on("pending_update", () => pending);
  store.setState({
    ...initialData(),
    ready: true,
    settings: { ...defaultSettings },
    locale,
    systemLocale: locale,
  });
}

beforeEach(() => {
  backend.reset();
  store.setState(initialData());
  vi.mocked(toast).mockClear();
  vi.mocked(toast.error).mockClear();
});

const hint = () =>
  document.getElementById(
    screen.getByRole("group", { name: "Version" }).getAttribute("aria-labelledby")!.replace(/label$/, "hint"),
  )!.textContent;
const rowButton = () => within(screen.getByRole("group", { name: "Version" })).getByRole("button");
const emit = (event: string, payload: unknown) => act(() => backend.emit(event, payload));
const notices = () => vi.mocked(toast).mock.calls;

describe("statusText", () => {
  const cases: [VersionState, string | null, string | null][] = [
    [{ state: "idle" }, null, null],
    [{ state: "checking" }, null, null],
    [{ state: "upToDate" }, "You have the latest version.", "已是最新版本"],
    [{ state: "development" }, "Development builds do not update.", "开发版本不检查更新"],
    [{ state: "available", version: "0.2.4" }, "Version 0.2.4 is available.", "有新版本 0.2.4"],
    [{ state: "ready", version: "0.2.4" }, "0.2.4 is ready. Restart to use it.", "0.2.4 已就绪，重启即可使用"],
    [{ state: "installing", version: "0.2.4", percent: 37 }, "Downloading 0.2.4… 37%", "正在下载 0.2.4… 37%"],
    [{ state: "installing", version: "0.2.4", percent: null }, "Downloading 0.2.4…", "正在下载 0.2.4…"],
    // The download is complete, but the package is verified before it is installed.
    [{ state: "installing", version: "0.2.4", percent: 100 }, "Verifying and installing…", "正在校验并安装…"],
  ];
  it.each(cases)("%j reads %j / %j", (state, english, chinese) => {
    expect(statusText(texts.en, state)).toBe(english);
    expect(statusText(texts.zh, state)).toBe(chinese);
  });
});

describe("VersionRow", () => {
  it.each([
    [{ state: "upToDate" }, "0.2.3 · You have the latest version.", "Check for updates"],
    [{ state: "development" }, "0.2.3 · Development builds do not update.", "Check for updates"],
    [{ state: "available", version: "0.2.4" }, "0.2.3 · Version 0.2.4 is available.", "Update and restart"],
    [{ state: "ready", version: "0.2.4" }, "0.2.3 · 0.2.4 is ready. Restart to use it.", "Restart to update"],
  ])("takes the check's answer %j", async (reply, text, button) => {
    prepare();
    const answer = deferred<unknown>();
    backend.on("check_update", () => answer.promise);
    render(<VersionRow />);
    await waitFor(() => expect(hint()).toBe("0.2.3"));
    fireEvent.click(rowButton());
    expect(rowButton().textContent).toBe("Checking…");
    expect((rowButton() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer.resolve(reply));
    expect(hint()).toBe(text);
    expect(rowButton().textContent).toBe(button);
  });

  it("shows a failed check as an error toast and no status", async () => {
    prepare();
    backend.on("check_update", () => {
      throw "Could not update. Check your connection and try again.";
    });
    render(<VersionRow />);
    await waitFor(() => expect(hint()).toBe("0.2.3"));
    fireEvent.click(rowButton());
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Could not update. Check your connection and try again."),
    );
    expect(hint()).toBe("0.2.3");
    expect(rowButton().textContent).toBe("Check for updates");
  });

  it("follows the download's progress, with or without a size", async () => {
    prepare();
    backend.on("check_update", () => ({ state: "available", version: "0.2.4" }));
    const install = deferred<null>();
    backend.on("install_update", () => install.promise);
    render(<VersionRow />);
    fireEvent.click(await screen.findByRole("button", { name: "Version" }));
    fireEvent.click(await screen.findByText("Update and restart"));
    expect(hint()).toBe("0.2.3 · Downloading 0.2.4…");
    expect(rowButton().textContent).toBe("Updating…");
    expect((rowButton() as HTMLButtonElement).disabled).toBe(true);
    for (const [percent, text] of [
      [null, "0.2.3 · Downloading 0.2.4…"],
      [37, "0.2.3 · Downloading 0.2.4… 37%"],
      [100, "0.2.3 · Verifying and installing…"],
    ] as const) {
      emit(Events.updateProgress, percent);
      expect(hint()).toBe(text);
    }
    expect(backend.callsOf("install_update")).toHaveLength(1);
  });

  it("ignores progress unless installing, and returns to available after a failed install", async () => {
    prepare();
    backend.on("check_update", () => ({ state: "available", version: "0.2.4" }));
    backend.on("install_update", () => {
      throw "Could not update. Check your connection and try again.";
    });
    render(<VersionRow />);
    emit(Events.updateProgress, 50);
    await waitFor(() => expect(hint()).toBe("0.2.3"));
    fireEvent.click(rowButton());
    fireEvent.click(await screen.findByText("Update and restart"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledTimes(1));
    expect(hint()).toBe("0.2.3 · Version 0.2.4 is available.");
    emit(Events.updateProgress, 50);
    expect(hint()).toBe("0.2.3 · Version 0.2.4 is available.");
  });

  it("starts ready from pending_update and restarts from its button", async () => {
    prepare({ pending: "0.2.4" });
    backend.on("restart_to_update", () => null);
    render(<VersionRow />);
    await waitFor(() => expect(hint()).toBe("0.2.3 · 0.2.4 is ready. Restart to use it."));
    fireEvent.click(rowButton());
    expect(backend.callsOf("restart_to_update")).toHaveLength(1);
  });
});

describe("UpdateToast", () => {
  const renderBoth = () =>
    render(
      <>
        <VersionRow />
        <UpdateToast />
      </>,
    );

  it("shows one notice and switches the row when an update is ready while the page is open", async () => {
    prepare();
    renderBoth();
    await waitFor(() => expect(backend.callsOf("pending_update")).toHaveLength(2));
    expect(notices()).toHaveLength(0);
    emit(Events.updateReady, "0.2.4");
    expect(notices()).toHaveLength(1);
    const [text, options] = notices()[0]!;
    expect(text).toBe("Quillowind 0.2.4 is ready. Restart to use it.");
    expect(options).toMatchObject({ id: "update", duration: Infinity, action: { label: "Restart" } });
    expect(rowButton().textContent).toBe("Restart to update");
    expect(hint()).toBe("0.2.3 · 0.2.4 is ready. Restart to use it.");
  });

  it("shows the notice at page start from pending_update, and its action restarts", async () => {
    prepare({ pending: "0.2.4" });
    backend.on("restart_to_update", () => null);
    render(<UpdateToast />);
    await waitFor(() => expect(notices()).toHaveLength(1));
    const options = notices()[0]![1] as unknown as { action: { onClick: () => void } };
    options.action.onClick();
    expect(backend.callsOf("restart_to_update")).toHaveLength(1);
  });

  it("shows nothing at page start without a pending update", async () => {
    prepare();
    render(<UpdateToast />);
    await waitFor(() => expect(backend.callsOf("pending_update")).toHaveLength(1));
    expect(notices()).toHaveLength(0);
  });

  it("shows the notice again in the new language, under the same id, listening once", async () => {
    prepare({ pending: "0.2.4" });
    render(<UpdateToast />);
    await waitFor(() => expect(notices()).toHaveLength(1));
    act(() => store.setState({ locale: "zh" }));
    await waitFor(() => expect(notices()).toHaveLength(2));
    expect(notices()[1]![0]).toBe("澜笺 0.2.4 已就绪，重启即可使用");
    expect(notices()[1]![1]).toMatchObject({ id: "update", action: { label: "重启" } });
    expect(backend.listenerCount(Events.updateReady)).toBe(1);
    emit(Events.updateReady, "0.2.5");
    expect(notices()[2]![0]).toBe("澜笺 0.2.5 已就绪，重启即可使用");
  });
});

describe("UpdateRows", () => {
  const hintOf = (name: string) =>
    document.getElementById(
      screen.getByRole("group", { name }).getAttribute("aria-labelledby")!.replace(/label$/, "hint"),
    )!.textContent;
  const autoSwitch = (locale: Locale = "en") =>
    screen.getByRole("switch", { name: texts[locale].update.auto }) as HTMLButtonElement;
  const checkButton = (locale: Locale = "en") =>
    within(screen.getByRole("group", { name: texts[locale].update.version })).getByRole("button");
  const checkAnswering = async (reply: unknown, locale: Locale = "en") => {
    backend.on("check_update", () => reply);
    await waitFor(() => expect(hintOf(texts[locale].update.version)).toBe("0.2.3"));
    fireEvent.click(checkButton(locale));
    await waitFor(() => expect(hintOf(texts[locale].update.version)).toContain(" · "));
  };

  it("binds the switch to the setting before any check, asking nothing beyond the version row's reads", async () => {
    prepare();
    render(<UpdateRows />);
    await waitFor(() => expect(hint()).toBe("0.2.3"));
    expect(hintOf("Automatic updates")).toBe(texts.en.update.autoHint);
    expect(autoSwitch().getAttribute("aria-checked")).toBe("true");
    expect(autoSwitch().disabled).toBe(false);
    act(() => store.setState({ settings: { ...defaultSettings, autoUpdate: false } }));
    expect(autoSwitch().getAttribute("aria-checked")).toBe("false");
    expect(new Set(backend.calls.map((call) => call.command))).toEqual(
      new Set(["app_version", "pending_update"]),
    );
  });

  it.each([
    ["before any check", null],
    ["after a check answering up to date", { state: "upToDate" }],
  ])("saves automatic updates off %s", async (_, reply) => {
    prepare();
    render(<UpdateRows />);
    if (reply) await checkAnswering(reply);
    expect(hintOf("Automatic updates")).toBe(texts.en.update.autoHint);
    const toggle = autoSwitch();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(toggle);
    await waitFor(() => expect(backend.callsOf("save_settings")).toHaveLength(1));
    const saved = backend.callsOf("save_settings")[0]!.args!.value as AppSettings;
    expect(saved).toEqual({ ...defaultSettings, autoUpdate: false });
  });

  it.each(["en", "zh"] as const)(
    "shows the switch off and fixed once a check answers that this is a development build, and keeps the setting (%s)",
    async (locale) => {
      const t = texts[locale];
      prepare({ locale });
      render(<UpdateRows />);
      await checkAnswering({ state: "development" }, locale);
      expect(hintOf(t.update.version)).toBe(`0.2.3 · ${t.update.development}`);
      expect(hintOf(t.update.auto)).toBe(t.update.development);
      expect(autoSwitch(locale).getAttribute("aria-checked")).toBe("false");
      expect(autoSwitch(locale).disabled).toBe(true);
      fireEvent.click(autoSwitch(locale));
      await act(async () => {});
      expect(backend.callsOf("save_settings")).toHaveLength(0);
      expect(store.getState().settings!.autoUpdate).toBe(true);
      // Checking again does not turn it back on while the check runs.
      const again = deferred<unknown>();
      backend.on("check_update", () => again.promise);
      fireEvent.click(checkButton(locale));
      expect(checkButton(locale).textContent).toBe(t.update.checking);
      expect(autoSwitch(locale).disabled).toBe(true);
      await act(async () => again.resolve({ state: "development" }));
      expect(autoSwitch(locale).getAttribute("aria-checked")).toBe("false");
    },
  );
});
