import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, deferred } from "../test/fakeBridge";
import type { Status } from "../types";
import { OverlayView } from "./OverlayView";
import {
  initialOverlayState,
  startOverlay,
  useOverlayStore,
} from "./overlayStore";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const recording: Status = { stage: "recording", message: null, code: null };
const idle: Status = { stage: "idle", message: null, code: null };

let stop: () => void = () => {};

beforeEach(() => {
  backend.reset();
  useOverlayStore.setState(initialOverlayState());
  document.documentElement.className = "";
});

afterEach(() => stop());

describe("the overlay's page", () => {
  it("reads the status and settings once, then follows the events", async () => {
    backend.on("get_settings", () => ({ theme: "dark", language: "zh" }));
    backend.on("current_status", () => recording);
    stop = startOverlay();
    await vi.waitFor(() => expect(useOverlayStore.getState().locale).toBe("zh"));
    expect(useOverlayStore.getState().status).toEqual(recording);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(document.documentElement.lang).toBe("zh-CN");

    act(() => backend.emit("quillowind://level", 0.3));
    act(() => backend.emit("quillowind://status", idle));
    expect(useOverlayStore.getState()).toMatchObject({ status: idle, level: 0.3 });
  });

  it("holds none of the main window's data: only a settings change makes it read again", async () => {
    stop = startOverlay();
    await vi.waitFor(() => expect(backend.callsOf("system_language")).toHaveLength(1));
    const before = backend.calls.length;
    for (const area of ["history", "providers", "account"]) {
      backend.emit("quillowind://data-changed", area);
    }
    expect(backend.calls).toHaveLength(before);
    expect(backend.calls.map((call) => call.command).sort()).toEqual(
      ["current_status", "get_settings", "system_language"],
    );

    backend.on("get_settings", () => ({ theme: "light", language: "zh" }));
    backend.emit("quillowind://data-changed", "settings");
    await vi.waitFor(() => expect(useOverlayStore.getState().locale).toBe("zh"));
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("times a recording under way when the page loads from the recording's start", async () => {
    backend.on("current_status", () => ({ ...recording, elapsedMs: 65_000 }));
    stop = startOverlay();
    const { container } = render(<OverlayView />);
    const pill = container.querySelector('[data-part="pill"]')!;
    await vi.waitFor(() => expect(pill.className).toContain("bg-signal"));
    expect(pill.textContent).toMatch(/^1:0[56]$/);
  });

  it("keeps a status event that lands while the first read is on its way", async () => {
    const reply = deferred<Status>();
    backend.on("current_status", () => reply.promise);
    stop = startOverlay();
    act(() => backend.emit("quillowind://status", recording));
    reply.resolve(idle);
    await act(async () => {
      await reply.promise;
    });
    expect(useOverlayStore.getState().status).toEqual(recording);
  });

  it("drops a settings answer overtaken by a newer one", async () => {
    stop = startOverlay();
    await vi.waitFor(() => expect(backend.callsOf("get_settings")).toHaveLength(1));
    const older = deferred<unknown>();
    const newer = deferred<unknown>();
    const answers = [older, newer];
    backend.on("get_settings", () => answers.shift()!.promise);
    backend.emit("quillowind://data-changed", "settings");
    backend.emit("quillowind://data-changed", "settings");
    newer.resolve({ theme: "light", language: "zh" });
    await vi.waitFor(() => expect(useOverlayStore.getState().locale).toBe("zh"));
    older.resolve({ theme: "dark", language: "en" });
    await act(async () => {
      await older.promise;
    });
    expect(useOverlayStore.getState().locale).toBe("zh");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("says, once the program quits, that the dictation is kept first, until the end", () => {
    stop = startOverlay();
    act(() => useOverlayStore.setState({ locale: "en" }));
    const { container } = render(<OverlayView />);
    const pill = container.querySelector('[data-part="pill"]')!;
    const transcribing: Status = { stage: "transcribing", message: null, code: null };
    act(() => backend.emit("quillowind://status", transcribing));
    expect(pill.textContent).toBe("");

    act(() => backend.emit("quillowind://quitting", true));
    expect(pill.textContent).toBe("Saving dictation, then quitting…");
    act(() => useOverlayStore.setState({ locale: "zh" }));
    expect(pill.textContent).toBe("正在保存语音输入，随后退出…");
    // The run's own end does not take it back: the program ends next.
    const failed: Status = { stage: "error", message: "network error", code: null };
    act(() => backend.emit("quillowind://status", failed));
    expect(pill.textContent).toBe("正在保存语音输入，随后退出…");
    expect(pill.className).toContain("border-destructive/50");
  });

  it("keeps the pill going when a read fails", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    backend.on("current_status", () => {
      throw "no status";
    });
    stop = startOverlay();
    await vi.waitFor(() => expect(errors).toHaveBeenCalled());
    act(() => backend.emit("quillowind://status", recording));
    expect(useOverlayStore.getState().status).toEqual(recording);
  });
});

describe("the pill in the overlay", () => {
  it("follows the overlay's stage, level and language", () => {
    vi.useFakeTimers();
    const { container } = render(<OverlayView />);
    const page = container.querySelector('[data-window="overlay"]')!;
    const pill = page.querySelector('[data-part="pill"]')!;
    expect(pill.className).toContain("bg-card");
    expect(page.querySelector("canvas")!.dataset.mode).toBe("rest");

    act(() => useOverlayStore.setState({ status: recording, level: 0.4 }));
    expect(pill.className).toContain("bg-signal");
    expect(page.querySelector("canvas")!.dataset.mode).toBe("live");
    act(() => vi.advanceTimersByTime(3_000));
    expect(pill.textContent).toBe("0:03");

    act(() =>
      useOverlayStore.setState({
        status: { stage: "error", message: "no microphone", code: null },
      }),
    );
    expect(pill.className).toContain("border-destructive/50");
    expect(pill.textContent).toBe("failed");
    act(() => useOverlayStore.setState({ locale: "zh" }));
    expect(pill.textContent).toBe("失败");
  });
});
