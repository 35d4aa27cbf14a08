import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings, deferred } from "../test/fakeBridge";
import { texts } from "../texts";
import type { AppSettings, Retention, RetentionPreview } from "../types";
import { RetentionRows } from "./RetentionRows";
import { StatisticsRow } from "./StatisticsRow";

vi.mock("../bridge", () => import("../test/fakeBridge"));
vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));
// Opening a select and its dialog is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

let preview: RetentionPreview = { takes: 0, recordings: 0 };

function prepare(settings: Partial<AppSettings> = {}) {
  const stored = { ...defaultSettings, ...settings };
  backend.on("get_settings", () => ({ ...stored }));
  backend.on("retention_preview", () => preview);
  backend.on("clear_usage", () => null);
  useAppStore.setState({
    ...initialData(),
    ready: true,
    locale: "en",
    settings: stored,
  });
  render(
    <>
      <RetentionRows />
      <StatisticsRow />
    </>,
  );
}

beforeEach(() => {
  backend.reset();
  preview = { takes: 0, recordings: 0 };
  vi.mocked(toast.error).mockClear();
});

const history = () => screen.getByRole("combobox", { name: "History" });
const recordings = () => screen.getByRole("combobox", { name: "Recordings" });

async function choose(trigger: HTMLElement, label: string) {
  fireEvent.pointerDown(trigger, {
    button: 0,
    ctrlKey: false,
    pointerType: "mouse",
  });
  fireEvent.click(await screen.findByRole("option", { name: label }));
  await act(async () => {});
}

const saved = () =>
  backend.callsOf("save_settings").map((call) => {
    const value = call.args!.value as AppSettings;
    return [value.historyRetention, value.recordingRetention];
  });
const previewed = () =>
  backend.callsOf("retention_preview").map((call) => {
    const value = call.args!.value as AppSettings;
    return [value.historyRetention, value.recordingRetention];
  });

describe("the deletion question's body", () => {
  it.each([
    [
      3,
      0,
      "3 entries will be deleted now. This cannot be undone.",
      "将立即删除 3 条记录，且无法恢复。",
    ],
    [
      0,
      1,
      "1 recording will be deleted now. This cannot be undone.",
      "将立即删除 1 段录音，且无法恢复。",
    ],
    [
      2,
      2,
      "2 entries and 2 recordings will be deleted now. This cannot be undone.",
      "将立即删除 2 条记录和 2 段录音，且无法恢复。",
    ],
    [
      1,
      12_345,
      "1 entry and 12345 recordings will be deleted now. This cannot be undone.",
      "将立即删除 1 条记录和 12345 段录音，且无法恢复。",
    ],
  ])("%d takes and %d recordings", (takes, records, english, chinese) => {
    expect(texts.en.settings.shortenBody(takes, records)).toBe(english);
    expect(texts.zh.settings.shortenBody(takes, records)).toBe(chinese);
  });
});

describe("the retention selects", () => {
  it.each<[Retention, Retention, string, string[]]>([
    // history, recordings stored; the Recordings select shows; its disabled items
    ["week", "forever", "7 days", ["30 days", "Forever"]],
    ["forever", "month", "30 days", []],
    ["off", "week", "Don't keep", ["7 days", "30 days", "Forever"]],
    ["month", "off", "Don't keep", ["Forever"]],
  ])(
    "history %s, recordings %s: the recordings select shows %s",
    async (h, r, shown, disabled) => {
      prepare({ historyRetention: h, recordingRetention: r });
      expect(recordings().textContent).toBe(shown);
      fireEvent.pointerDown(recordings(), {
        button: 0,
        ctrlKey: false,
        pointerType: "mouse",
      });
      const options = await screen.findAllByRole("option");
      expect(
        options
          .filter((o) => o.getAttribute("aria-disabled") === "true")
          .map((o) => o.textContent),
      ).toEqual(disabled);
    },
  );

  it("saves at once, without asking, when the preview counts nothing", async () => {
    prepare({ historyRetention: "forever", recordingRetention: "month" });
    await choose(recordings(), "7 days");
    expect(previewed()).toEqual([["forever", "week"]]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(saved()).toEqual([["forever", "week"]]);
  });

  it("shortens the recordings with the history, asks with the counts, and saves on Delete", async () => {
    preview = { takes: 3, recordings: 0 };
    prepare({ historyRetention: "forever", recordingRetention: "month" });
    await choose(history(), "7 days");
    expect(previewed()).toEqual([["week", "week"]]);
    const question = screen.getByRole("alertdialog", {
      name: "Delete older history?",
    });
    expect(
      within(question).getByText(
        "3 entries will be deleted now. This cannot be undone.",
      ),
    ).toBeTruthy();
    expect(saved()).toEqual([]);
    fireEvent.click(within(question).getByRole("button", { name: "Delete" }));
    await act(async () => {});
    expect(saved()).toEqual([["week", "week"]]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("saves nothing when the question is cancelled", async () => {
    preview = { takes: 0, recordings: 1 };
    prepare({ historyRetention: "forever", recordingRetention: "month" });
    await choose(recordings(), "7 days");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(async () => {});
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(saved()).toEqual([]);
    expect(history().textContent).toBe("Forever");
    expect(recordings().textContent).toBe("30 days");
  });

  it("saves nothing and says why when the preview fails", async () => {
    prepare();
    backend.on("retention_preview", () => {
      throw "database error: database is locked";
    });
    await choose(history(), "Don't keep");
    expect(toast.error).toHaveBeenCalledWith(
      "database error: database is locked",
    );
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(saved()).toEqual([]);
  });

  it("does not save before the preview has answered", async () => {
    const answer = deferred<RetentionPreview>();
    prepare();
    backend.on("retention_preview", () => answer.promise);
    await choose(history(), "30 days");
    expect(saved()).toEqual([]);
    await act(async () => answer.resolve({ takes: 0, recordings: 0 }));
    expect(saved()).toEqual([["month", "month"]]);
  });
});

describe("the statistics row", () => {
  it("clears the usage only once confirmed", async () => {
    prepare();
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    const question = screen.getByRole("alertdialog", {
      name: "Clear statistics?",
    });
    fireEvent.click(within(question).getByRole("button", { name: "Cancel" }));
    await act(async () => {});
    expect(backend.callsOf("clear_usage")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    fireEvent.click(
      within(screen.getByRole("alertdialog")).getByRole("button", {
        name: "Clear",
      }),
    );
    await act(async () => {});
    expect(backend.callsOf("clear_usage")).toHaveLength(1);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("shows a failed clearing as an error toast", async () => {
    prepare();
    backend.on("clear_usage", () => {
      throw "database error: disk I/O error";
    });
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    fireEvent.click(
      within(screen.getByRole("alertdialog")).getByRole("button", {
        name: "Clear",
      }),
    );
    await act(async () => {});
    expect(toast.error).toHaveBeenCalledWith("database error: disk I/O error");
  });
});
