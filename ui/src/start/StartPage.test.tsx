import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeTake } from "../history/fixtures";
import { initialData, useAppStore, wireEvents } from "../store";
import { backend, builtinProvider, defaultSettings } from "../test/fakeBridge";
import type { AppSettings, Provider, Status } from "../types";
import { RESULT_PREVIEW } from "./ResultText";
import { StartPage } from "./StartPage";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const localProvider: Provider = {
  ...builtinProvider,
  id: "p-local",
  preset: "whisper-cpp",
  name: "Local",
};

// A signed-in user of a local server: nothing stands between the button and a dictation.
function prepare(
  settings: Partial<AppSettings> = {},
  providers: Provider[] = [localProvider],
) {
  useAppStore.setState({
    ...initialData(),
    ready: true,
    settings: {
      ...defaultSettings,
      defaultTranscriptionProviderId: providers[0].id,
      ...settings,
    },
    providers,
    account: { state: "ready", account: { id: "u1" } },
  });
}

let stopEvents: () => void = () => {};
const pages = { settings: vi.fn(), history: vi.fn() };

function renderPage() {
  const utils = render(
    <StartPage onOpenSettings={pages.settings} onOpenHistory={pages.history} />,
  );
  stopEvents = wireEvents();
  return utils;
}

const status = (
  stage: Status["stage"],
  message: string | null = null,
  code: string | null = null,
) => act(() => backend.emit("quillowind://status", { stage, message, code }));

// The take the back end stored for the run, as it announces it: a failed one
// with its recording, or without one when the recording could not be kept.
const stored = (status: "ok" | "error", audioFile: string | null) =>
  act(() =>
    backend.emit(
      "quillowind://result",
      makeTake({
        transcript: "",
        output: "",
        status,
        error: status === "error" ? "Upstream said 500 Internal Server Error" : null,
        audioFile,
      }),
    ),
  );

const tryButton = () =>
  document.querySelector<HTMLButtonElement>('[data-tour="try"]')!;
const resultText = () =>
  document.querySelector('[data-part="result"] p')?.textContent ?? null;
const errorLine = () =>
  document.querySelector<HTMLElement>('[data-part="error"]');
// What the page's polite live region says now.
const announced = () =>
  document.querySelector('section > [role="status"]')!.textContent;

beforeEach(() => {
  backend.reset();
  backend.on("start_dictation", () => null);
  backend.on("stop_dictation", () => null);
  backend.on("copy_text", () => null);
  pages.settings.mockReset();
  pages.history.mockReset();
  document.documentElement.lang = "en";
  prepare();
});

afterEach(() => {
  stopEvents();
  vi.useRealTimers();
});

describe("following a dictation", () => {
  it("started elsewhere, it fills the result panel all the same", () => {
    renderPage();
    expect(tryButton().getAttribute("aria-label")).toBe("Try it here");

    status("recording");
    act(() => backend.emit("quillowind://level", 0.3));
    expect(tryButton().getAttribute("aria-label")).toBe("Stop");
    expect(tryButton().getAttribute("aria-disabled")).toBeNull();
    expect(tryButton().querySelector("canvas")!.dataset.mode).toBe("live");

    status("transcribing");
    expect(tryButton().getAttribute("aria-label")).toBe("Transcribing");
    expect(tryButton().getAttribute("aria-disabled")).toBe("true");
    expect(screen.getByText("transcribing…")).toBeTruthy();

    status("done", "Dictated somewhere else.");
    expect(resultText()).toBe("Dictated somewhere else.");
    expect(screen.queryByText("transcribing…")).toBeNull();
    status("idle");
    expect(resultText()).toBe("Dictated somewhere else.");
    expect(tryButton().getAttribute("aria-label")).toBe("Try it");
    expect(backend.callsOf("start_dictation")).toHaveLength(0);

    // The next run clears the last result as it starts.
    status("recording");
    expect(resultText()).toBeNull();
  });

  it("says beside the result that the provider's text was cut, and lays out only its start", () => {
    const note = "cut:provider";
    const long = "word ".repeat(100_000).trim();
    renderPage();
    status("recording");
    status("transcribing");
    act(() =>
      backend.emit(
        "quillowind://result",
        makeTake({ transcript: long, output: long, error: note }),
      ),
    );
    status("done", long);
    const shown = resultText()!;
    expect(shown.length).toBe(RESULT_PREVIEW.chars + 1);
    expect(shown.endsWith("…")).toBe(true);
    expect(document.querySelector('[data-part="note"]')!.textContent).toBe(
      "The provider sent far more text than this recording could hold; only the beginning was kept.",
    );
    // In the page's language of the moment, whatever it was when the take was stored.
    act(() => useAppStore.setState({ locale: "zh" }));
    expect(document.querySelector('[data-part="note"]')!.textContent).toBe(
      "服务返回的文字远超这段录音能说出的长度，只保留了开头部分",
    );
    act(() => useAppStore.setState({ locale: "en" }));
    // Copying takes the whole text.
    fireEvent.click(screen.getByRole("button", { name: "Copy text" }));
    expect(backend.callsOf("copy_text").map((c) => c.args!.text)).toEqual([
      long,
    ]);

    // A run whose text fits says nothing of the kind.
    status("recording");
    status("transcribing");
    act(() => backend.emit("quillowind://result", makeTake({ output: "fits" })));
    status("done", "fits");
    expect(resultText()).toBe("fits");
    expect(document.querySelector('[data-part="note"]')).toBeNull();
  });

  it("ignores a result that arrived before the page was shown", () => {
    useAppStore.setState({
      status: { stage: "done", message: "from before", code: null },
    });
    renderPage();
    expect(resultText()).toBeNull();
    expect(tryButton().getAttribute("aria-label")).toBe("Try it here");
  });

  it.each([
    ["sign_in_required", false],
    ["unauthorized", false],
    ["provider_error", true],
    [null, true],
  ])(
    "a failure with the code %s shows an error line: %s",
    (code, shown) => {
      renderPage();
      status("error", "Sign in to dictate.", code);
      expect(errorLine() !== null).toBe(shown);
      expect(tryButton().getAttribute("aria-label")).toBe("Try it");
    },
  );

  it("says something went wrong when a failure comes without a message", () => {
    renderPage();
    status("error");
    expect(errorLine()!.textContent).toBe("Something went wrong. Settings");
  });

  // The link to the history shows only for a take the back end says it
  // stored with its recording; a run that was to keep one and did not (a full
  // disk, a locked database) has nothing to offer, and its line stands alone.
  it.each<[string, Partial<AppSettings>, string[], string | null]>([
    ["its take stored with the recording", {}, ["transcribing", "take with recording"], "Recording saved"],
    [
      "a microphone that stopped while recording, its take stored with the recording",
      {},
      ["take with recording"],
      "Recording saved",
    ],
    ["no take stored (a full disk)", {}, ["transcribing"], null],
    ["its take stored without the recording", {}, ["transcribing", "take without recording"], null],
    ["recordings off", { recordingRetention: "off" }, ["transcribing", "take without recording"], "Settings"],
    ["history off", { historyRetention: "off" }, ["transcribing"], "Settings"],
    ["a failure before transcribing", {}, [], "Settings"],
  ])("a failed run with %s links to %s", (_, settings, steps, link) => {
    prepare(settings);
    renderPage();
    status("recording");
    for (const step of steps) {
      if (step === "transcribing") status("transcribing");
      else stored("error", step === "take with recording" ? "t1.wav" : null);
    }
    status("error", "Upstream said 500 Internal Server Error", "");
    const line = errorLine()!;
    if (link === null) {
      expect(line.textContent).toBe("Upstream said 500 Internal Server Error");
      expect(within(line).queryAllByRole("button")).toEqual([]);
      return;
    }
    expect(line.textContent).toBe(
      `Upstream said 500 Internal Server Error ${link}`,
    );
    fireEvent.click(within(line).getByRole("button", { name: link }));
    if (link === "Settings") {
      expect(pages.settings).toHaveBeenCalledTimes(1);
      expect(pages.history).not.toHaveBeenCalled();
    } else {
      expect(pages.history).toHaveBeenCalledTimes(1);
      expect(pages.settings).not.toHaveBeenCalled();
    }
  });

  it("a take stored by an earlier run does not make the next failure's link", () => {
    renderPage();
    status("recording");
    status("transcribing");
    stored("ok", "t1.wav");
    status("done", "Hello.");
    status("recording");
    status("transcribing");
    status("error", "database error: database is locked");
    expect(errorLine()!.textContent).toBe("database error: database is locked");
  });

  it("a used-up balance offers the plans instead of a link", async () => {
    renderPage();
    status("error", "You have used all your words.", "quota_exhausted");
    const line = errorLine()!;
    expect(
      within(line)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Upgrade plan"]);
    fireEvent.click(within(line).getByRole("button", { name: "Upgrade plan" }));
    await vi.waitFor(() => expect(useAppStore.getState().plansOpen).toBe(true));
  });

  it("a used-up balance leaves the plans to the upgrade card when the card offers them", () => {
    prepare({}, [builtinProvider]);
    useAppStore.setState({
      account: {
        state: "ready",
        account: { id: "u1", plan_id: "free", monthly_words: 4000, remaining_words: 0 },
      },
    });
    renderPage();
    status("error", "You have used all your words.", "quota_exhausted");
    expect(document.querySelector('[data-part="upgrade-card"]')).not.toBeNull();
    const line = errorLine()!;
    expect(line.textContent).toBe("You have used all your words.");
    expect(within(line).queryAllByRole("button")).toEqual([]);
  });

  // A run that got as far as transcribing and failed kept its recording; a
  // later start that fails before recording kept nothing.
  it.each<[string, () => Promise<void>]>([
    [
      "from the button, once the last run has settled",
      async () => {
        status("idle");
        await clickFailingStart();
      },
    ],
    ["from the button, before the last run has settled", () => clickFailingStart()],
    [
      "from the shortcut, once the last run has settled",
      async () => {
        status("idle");
        status("error", "No microphone was found.");
      },
    ],
    [
      "from the shortcut, before the last run has settled",
      async () => status("error", "No microphone was found."),
    ],
  ])("a start that fails before recording %s links to the settings", async (_, failingStart) => {
    renderPage();
    status("recording");
    status("transcribing");
    stored("error", "t1.wav");
    status("error", "Upstream said 500 Internal Server Error");
    expect(errorLine()!.textContent).toBe("Upstream said 500 Internal Server Error Recording saved");
    await failingStart();
    expect(errorLine()!.textContent).toBe("No microphone was found. Settings");
  });

  // A press turned away while an update installs is no run's failure: letting
  // go of the key (an idle status) takes its line away, with nothing to open.
  it.each<[string, string | null, string, string | null]>([
    [
      "a press refused while an update installs",
      "update_installing",
      "An update is being installed and Quillowind restarts in a moment. Try again after the restart.",
      null,
    ],
    [
      "a run's failure",
      null,
      "No microphone was found. Settings",
      "No microphone was found. Settings",
    ],
  ])("after %s, the next idle leaves the line as it should", (_, code, shown, afterIdle) => {
    renderPage();
    status("error", shown.replace(/ Settings$/, ""), code);
    expect(errorLine()!.textContent).toBe(shown);
    status("idle");
    expect(errorLine()?.textContent ?? null).toBe(afterIdle);
  });

  it("a start that fails before recording, after a run cancelled while transcribing, links to the settings", () => {
    renderPage();
    status("recording");
    status("transcribing");
    status("idle");
    status("error", "No microphone was found.");
    expect(errorLine()!.textContent).toBe("No microphone was found. Settings");
  });
});

// The start command fails after the run reported its failure, as the back end
// does when the microphone cannot be opened.
async function clickFailingStart() {
  backend.on("start_dictation", () => {
    backend.emit("quillowind://status", {
      stage: "error",
      message: "No microphone was found.",
      code: null,
    });
    throw "No microphone was found.";
  });
  await act(async () => fireEvent.click(tryButton()));
}

describe("the try button", () => {
  it("starts a dictation, and stops it while it records", async () => {
    renderPage();
    await act(async () => fireEvent.click(tryButton()));
    expect(backend.callsOf("start_dictation")).toHaveLength(1);
    status("recording");
    await act(async () => fireEvent.click(tryButton()));
    expect(backend.callsOf("stop_dictation")).toHaveLength(1);
    expect(backend.callsOf("start_dictation")).toHaveLength(1);
  });

  it("shows a refused start as the error line, with its link to the settings", async () => {
    backend.on("start_dictation", () => {
      throw "A dictation run is already in progress.";
    });
    renderPage();
    await act(async () => fireEvent.click(tryButton()));
    const line = errorLine()!;
    expect(line.textContent).toBe(
      "A dictation run is already in progress. Settings",
    );
    fireEvent.click(within(line).getByRole("button", { name: "Settings" }));
    expect(pages.settings).toHaveBeenCalledTimes(1);
  });

  it("keeps the failure the run reported over the stop command's bare text", async () => {
    const failure = "The server answered 500 Internal Server Error";
    backend.on("stop_dictation", () => {
      // The finish transcribes, fails, reports it, and then answers the command.
      backend.emit("quillowind://status", {
        stage: "transcribing",
        message: null,
        code: null,
      });
      backend.emit(
        "quillowind://result",
        makeTake({ transcript: "", output: "", status: "error", error: failure, audioFile: "t1.wav" }),
      );
      backend.emit("quillowind://status", {
        stage: "error",
        message: failure,
        code: null,
      });
      throw failure;
    });
    renderPage();
    status("recording");
    await act(async () => fireEvent.click(tryButton()));
    expect(errorLine()!.textContent).toBe(`${failure} Recording saved`);
  });

  it("asks a signed-out user of the built-in service to sign in, and starts nothing", async () => {
    prepare({}, [builtinProvider]);
    useAppStore.setState({ account: { state: "ready", account: null } });
    renderPage();
    await act(async () => fireEvent.click(tryButton()));
    expect(useAppStore.getState().signInOpen).toBe(true);
    expect(backend.callsOf("start_dictation")).toHaveLength(0);

    // A run already recording is still stopped by the button.
    act(() => useAppStore.setState({ signInOpen: false }));
    status("recording");
    await act(async () => fireEvent.click(tryButton()));
    expect(backend.callsOf("stop_dictation")).toHaveLength(1);
    expect(useAppStore.getState().signInOpen).toBe(false);
  });

  it("does not ask for sign-in while the account is still loading", async () => {
    prepare({}, [builtinProvider]);
    useAppStore.setState({ account: { state: "loading" } });
    renderPage();
    await act(async () => fireEvent.click(tryButton()));
    expect(backend.callsOf("start_dictation")).toHaveLength(1);
    expect(useAppStore.getState().signInOpen).toBe(false);
  });
});

describe("a start refused for want of a sign-in", () => {
  const REFUSAL = "Sign in to use Quillowind's service.";

  // How the back end refuses: the run reports the failure with its code and
  // asks for the sign-in route, and the command answers with the same text.
  // The reply and the events may reach the page in either order.
  const statusFirst = () => {
    backend.emit("quillowind://status", {
      stage: "error",
      message: REFUSAL,
      code: "sign_in_required",
    });
    backend.emit("quillowind://navigate", "sign-in");
    throw REFUSAL;
  };
  const replyFirst = () => {
    setTimeout(() => {
      backend.emit("quillowind://status", {
        stage: "error",
        message: REFUSAL,
        code: "sign_in_required",
      });
    }, 0);
    throw REFUSAL;
  };

  it.each([
    ["the status before the reply", statusFirst],
    ["the reply before the status", replyFirst],
  ])("leaves no error line under the button, %s", async (_, refuse) => {
    // The sign-in dialog comes forward instead (the back end asks for it).
    prepare({}, [builtinProvider]);
    backend.on("start_dictation", refuse);
    renderPage();
    await act(async () => fireEvent.click(tryButton()));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(errorLine()).toBeNull();
    expect(tryButton().getAttribute("aria-label")).toBe("Try it");
  });
});

describe("a refused command without a text of its own", () => {
  it.each([
    ["an empty text", ""],
    ["an object", { reason: 7 }],
    ["an error without a message", new Error("")],
  ])("with %s shows the general text", async (_, failure) => {
    backend.on("start_dictation", () => {
      throw failure;
    });
    renderPage();
    await act(async () => fireEvent.click(tryButton()));
    expect(errorLine()!.textContent).toBe("Something went wrong. Settings");
  });

  it("speaks the page's language", async () => {
    useAppStore.setState({ locale: "zh" });
    document.documentElement.lang = "zh-CN";
    backend.on("start_dictation", () => {
      throw {};
    });
    renderPage();
    await act(async () => fireEvent.click(tryButton()));
    expect(errorLine()!.textContent).toBe("出了点问题 设置");
  });
});

describe("for keyboard and screen reader users", () => {
  it("the try button keeps the focus while it transcribes, and ignores the press", async () => {
    renderPage();
    tryButton().focus();
    status("recording");
    status("transcribing");
    expect(document.activeElement).toBe(tryButton());
    expect(tryButton().disabled).toBe(false);
    expect(tryButton().getAttribute("aria-disabled")).toBe("true");
    await act(async () => fireEvent.click(tryButton()));
    expect(backend.calls.map((call) => call.command)).not.toContain(
      "stop_dictation",
    );
    expect(backend.callsOf("start_dictation")).toHaveLength(0);

    status("done", "Back again.");
    expect(document.activeElement).toBe(tryButton());
    expect(tryButton().getAttribute("aria-disabled")).toBeNull();
  });

  it("announces the stages, then the result", () => {
    renderPage();
    expect(announced()).toBe("");
    status("recording");
    expect(announced()).toBe("Recording");
    status("transcribing");
    expect(announced()).toBe("Transcribing");
    status("done", "Heard you.");
    expect(announced()).toBe("Heard you.");
    status("idle");
    expect(announced()).toBe("Heard you.");
  });

  it("announces a failure with its text", () => {
    renderPage();
    status("recording");
    status("error", "The microphone is gone.", null);
    expect(announced()).toBe("The microphone is gone.");
  });

  it("announces the stages in the page's language", () => {
    useAppStore.setState({ locale: "zh" });
    renderPage();
    status("recording");
    expect(announced()).toBe("正在录音");
    status("transcribing");
    expect(announced()).toBe("正在识别");
  });

  it("announces each successful copy", async () => {
    renderPage();
    status("done", "Copy me.");
    const copyRegion = () =>
      screen.getByRole("button", { name: "Copy text" }).nextElementSibling!;
    expect(copyRegion().getAttribute("role")).toBe("status");
    expect(copyRegion().textContent).toBe("");
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Copy text" })),
    );
    expect(copyRegion().textContent).toBe("Copied");
    const first = copyRegion().firstElementChild;
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Copy text" })),
    );
    // A new node, so a screen reader says it again.
    expect(copyRegion().firstElementChild).not.toBe(first);
    expect(copyRegion().textContent).toBe("Copied");
  });

  it("the result and the full text scroll from the keyboard, each named", () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(200);
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(900);
    renderPage();
    status("done", "A text too long for the panel.");
    const panel = screen.getByRole("region", { name: "Dictated text" });
    expect(panel.tabIndex).toBe(0);
    expect(panel.textContent).toBe("A text too long for the panel.");

    fireEvent.click(screen.getByRole("button", { name: "Show all text" }));
    const dialog = screen.getByRole("dialog", { name: "Show all text" });
    const full = within(dialog).getByRole("region", { name: "Dictated text" });
    expect(full.tabIndex).toBe(0);
    // Opened, the text has the focus: the arrow keys scroll it at once.
    expect(document.activeElement).toBe(full);
  });
});

describe("the hint line", () => {
  it.each<[string, Partial<AppSettings>, string | null]>([
    [
      "two keys, pressed",
      { mainShortcut: "Control+Alt+Space", activation: "toggle" },
      "Press these keys together in any app and talk. Press again when you are done.",
    ],
    [
      "two keys, held",
      { mainShortcut: "Control+Space", activation: "pushToTalk" },
      "Hold these keys together in any app and talk. Let go when you are done.",
    ],
    [
      "one key, pressed",
      { mainShortcut: "AltRight", activation: "toggle" },
      "Press the shortcut in any app and talk. Press it again when you are done.",
    ],
    [
      "one key, held",
      { mainShortcut: "ControlRight", activation: "pushToTalk" },
      "Hold the shortcut in any app and talk. Let go when you are done.",
    ],
    [
      "no shortcut",
      { mainShortcut: "", activation: "toggle" },
      "Press the shortcut in any app and talk. Press it again when you are done.",
    ],
    ["the help hidden", { showShortcutHelp: false }, null],
  ])("with %s", (_, settings, hint) => {
    prepare(settings);
    renderPage();
    const line = document.querySelector('[data-tour="keys"] [data-part="hint"]');
    expect(line?.textContent ?? null).toBe(hint);
  });
});

describe("the result panel", () => {
  const LONG = "A long dictation. ".repeat(80);

  // jsdom lays nothing out: a text box is as tall as its text is long here.
  function layout() {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(200);
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(
      function (this: HTMLElement) {
        return (this.textContent ?? "").length > 400 ? 1200 : 150;
      },
    );
  }

  it("offers the whole text only when it does not fit, and fades at the lower edge", () => {
    layout();
    renderPage();
    status("done", "A short one.");
    const scroller = () => document.querySelector<HTMLElement>("[data-fade]")!;
    expect(scroller().dataset.fade).toBe("none");
    expect(screen.queryByRole("button", { name: "Show all text" })).toBeNull();

    status("recording");
    status("done", LONG);
    expect(scroller().dataset.fade).toBe("bottom");
    expect(scroller().style.maskImage).toContain("linear-gradient");
    fireEvent.click(screen.getByRole("button", { name: "Show all text" }));
    const dialog = screen.getByRole("dialog", { name: "Show all text" });
    expect(
      within(dialog).getByText(LONG.trim(), { normalizer: (s) => s.trim() }),
    ).toBeTruthy();
    // The hint bar names the key that closes it.
    expect(dialog.querySelector("kbd")!.textContent).toBe("Esc");
    expect(dialog.textContent).toContain("EscClose");

    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("fades at both edges once scrolled into the middle", () => {
    layout();
    renderPage();
    status("done", LONG);
    const scroller = document.querySelector<HTMLElement>("[data-fade]")!;
    scroller.scrollTop = 300;
    fireEvent.scroll(scroller);
    expect(scroller.dataset.fade).toBe("both");
    scroller.scrollTop = 1000;
    fireEvent.scroll(scroller);
    expect(scroller.dataset.fade).toBe("top");
  });

  it("closes the full text when a new result comes in", () => {
    layout();
    renderPage();
    status("done", LONG);
    fireEvent.click(screen.getByRole("button", { name: "Show all text" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
    status("done", `${LONG} And more.`);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("marks a copy for 1,400 ms", async () => {
    vi.useFakeTimers();
    renderPage();
    status("done", "Copy me.");
    const copy = () => screen.getByRole("button", { name: "Copy text" });
    expect(copy().dataset.copied).toBe("false");
    await act(async () => fireEvent.click(copy()));
    expect(backend.callsOf("copy_text").map((call) => call.args)).toEqual([
      { text: "Copy me." },
    ]);
    expect(copy().dataset.copied).toBe("true");
    act(() => vi.advanceTimersByTime(1_399));
    expect(copy().dataset.copied).toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect(copy().dataset.copied).toBe("false");
  });

  it("restarts the mark on a second copy", async () => {
    vi.useFakeTimers();
    renderPage();
    status("done", "Copy me twice.");
    const copy = () => screen.getByRole("button", { name: "Copy text" });
    await act(async () => fireEvent.click(copy()));
    act(() => vi.advanceTimersByTime(1_000));
    await act(async () => fireEvent.click(copy()));
    act(() => vi.advanceTimersByTime(1_000));
    expect(copy().dataset.copied).toBe("true");
    act(() => vi.advanceTimersByTime(400));
    expect(copy().dataset.copied).toBe("false");
  });

  it("shows a failed copy as an error toast, without the mark", async () => {
    const shown = vi.spyOn(toast, "error");
    backend.on("copy_text", () => {
      throw "could not copy to the clipboard: no owner";
    });
    renderPage();
    status("done", "Copy me.");
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Copy text" })),
    );
    expect(shown).toHaveBeenCalledWith(
      "could not copy to the clipboard: no owner",
    );
    const copy = screen.getByRole("button", { name: "Copy text" });
    expect(copy.dataset.copied).toBe("false");
    // Nothing is announced as copied; the toast says what went wrong.
    expect(copy.nextElementSibling!.textContent).toBe("");
  });

  it("closes, leaving the page as before the run", () => {
    renderPage();
    status("done", "Close me.");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(resultText()).toBeNull();
    expect(errorLine()).toBeNull();
  });

  it("speaks the page's language", () => {
    useAppStore.setState({ locale: "zh" });
    renderPage();
    expect(tryButton().getAttribute("aria-label")).toBe("在这里试试");
    status("done", "你好");
    expect(screen.getByRole("button", { name: "复制文字" })).toBeTruthy();
    expect(tryButton().getAttribute("aria-label")).toBe("再试一次");
  });
});

// A page that loads again after its process died missed the status that
// finished a dictation meanwhile; the back end's status answer carries the
// result, which the start page shows once, as it would have.
describe("the result a reloaded page missed", () => {
  async function loadAndRender(answer: Partial<Status> & { result?: string }) {
    useAppStore.setState(initialData());
    backend.on("current_status", () => ({ stage: "idle", message: null, code: null, ...answer }));
    await act(() => useAppStore.getState().load());
    return renderPage();
  }

  it.each([
    ["after its reset to idle", { result: "Said while the page was down." }, "Said while the page was down."],
    ["while still done", { stage: "done" as const, message: "Just now.", result: "Just now." }, "Just now."],
    ["with none since the start", {}, null],
  ])("is shown %s", async (_, answer, shown) => {
    const { unmount } = await loadAndRender(answer);
    expect(resultText()).toBe(shown);
    // Shown once: the page opened again from the dock starts empty, as ever.
    unmount();
    stopEvents();
    renderPage();
    expect(resultText()).toBeNull();
  });
});
