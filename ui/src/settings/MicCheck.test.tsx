import { act, fireEvent, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings } from "../test/fakeBridge";
import { deviceValue } from "./DeviceSelect";
import { CHECK_MS, MicCheck, MicrophoneRow } from "./MicCheck";

vi.mock("../bridge", () => import("../test/fakeBridge"));

// The web view's player, standing in for the one jsdom lacks.
class FakeAudio {
  static made: FakeAudio[] = [];
  static playFails: Error | null = null;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  error: { message: string } | null = null;
  paused = true;
  constructor(public src: string) {
    FakeAudio.made.push(this);
  }
  play() {
    if (FakeAudio.playFails) return Promise.reject(FakeAudio.playFails);
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

const blobs = new Map<string, Blob>();
const revoked: string[] = [];
const WAV = new Uint8Array([82, 73, 70, 70, 1, 2, 3, 4]);

beforeEach(() => {
  backend.reset();
  backend.on("start_mic_check", () => null);
  backend.on("stop_mic_check", () => WAV);
  FakeAudio.made = [];
  FakeAudio.playFails = null;
  blobs.clear();
  revoked.length = 0;
  vi.stubGlobal("Audio", FakeAudio);
  let n = 0;
  // jsdom has no object URLs at all.
  Object.assign(URL, {
    createObjectURL: (blob: Blob) => {
      const url = `blob:check-${++n}`;
      blobs.set(url, blob);
      return url;
    },
    revokeObjectURL: (url: string) => void revoked.push(url),
  });
  useAppStore.setState({ ...initialData(), ready: true, settings: { ...defaultSettings } });
});

afterEach(() => {
  vi.useRealTimers();
});

const stops = () => backend.callsOf("stop_mic_check").map((c) => c.args?.keep);
const level = (value: number) => act(() => backend.emit("quillowind://mic-check-level", value));
const settle = () => act(async () => {});

async function startCheck(device: string | null = null) {
  const utils = render(<MicCheck device={device} />);
  fireEvent.click(screen.getByRole("button", { name: "Check the microphone" }));
  await settle();
  return utils;
}

describe("MicCheck", () => {
  it("listens on the chosen microphone, then plays back what it heard", async () => {
    await startCheck("pulse:usb");
    expect(backend.callsOf("start_mic_check")[0].args).toEqual({ device: "pulse:usb" });
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    expect(document.querySelector('[data-part="mic-pill"]')).not.toBeNull();
    level(0.3);
    level(0);

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await settle();
    expect(stops()).toEqual([true]);
    expect(FakeAudio.made).toHaveLength(1);
    const audio = FakeAudio.made[0];
    expect(blobs.get(audio.src)?.type).toBe("audio/wav");
    expect(blobs.get(audio.src)?.size).toBe(WAV.byteLength);
    expect(audio.paused).toBe(false);
    expect(screen.getByText("Playing back…")).toBeTruthy();

    act(() => audio.onended?.());
    expect(revoked).toEqual([audio.src]);
    expect(screen.getByRole("button", { name: "Check the microphone" })).toBeTruthy();
    expect(screen.queryByText("Playing back…")).toBeNull();
  });

  it.each<[string, number, Uint8Array]>([
    ["a peak under the threshold", 0.019, WAV],
    ["an empty answer (no check was running)", 0.5, new Uint8Array()],
  ])("shows the silent note for %s and plays nothing", async (_, peak, answer) => {
    backend.on("stop_mic_check", () => answer);
    await startCheck();
    level(peak);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await settle();
    expect(FakeAudio.made).toEqual([]);
    expect(screen.getByText(/Nothing was heard/)).toBeTruthy();
    // The link starts another check from there.
    fireEvent.click(screen.getByRole("button", { name: "Check the microphone" }));
    await settle();
    expect(backend.callsOf("start_mic_check")).toHaveLength(2);
    expect(screen.queryByText(/Nothing was heard/)).toBeNull();
  });

  it("finishes by itself after eight seconds", async () => {
    vi.useFakeTimers();
    await startCheck();
    level(0.4);
    await act(async () => vi.advanceTimersByTime(CHECK_MS - 1));
    expect(stops()).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(stops()).toEqual([true]);
    expect(FakeAudio.made).toHaveLength(1);
    // The Stop link of a check that has finished stops nothing more.
    await act(async () => vi.advanceTimersByTime(CHECK_MS));
    expect(stops()).toEqual([true]);
  });

  it("shows why a check could not start and stays where it was", async () => {
    const error = vi.spyOn(toast, "error");
    backend.on("start_mic_check", () => {
      throw "Finish the dictation in progress first.";
    });
    await startCheck();
    expect(error).toHaveBeenCalledWith("Finish the dictation in progress first.");
    expect(screen.getByRole("button", { name: "Check the microphone" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
  });

  it.each<[string, Error | null, string | null, string]>([
    ["playback that cannot start", new Error("no WAV player"), null, "no WAV player"],
    ["a player that fails while it plays", null, "no decoder for audio/wav", "no decoder for audio/wav"],
    ["a player that fails without a reason", null, "", "Something went wrong."],
  ])("shows the error of %s instead of pretending to play", async (_, playFails, playerError, shown) => {
    const error = vi.spyOn(toast, "error");
    FakeAudio.playFails = playFails;
    await startCheck();
    level(0.5);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await settle();
    const audio = FakeAudio.made[0];
    if (playerError !== null) {
      audio.error = { message: playerError };
      act(() => audio.onerror?.());
    }
    expect(error.mock.calls).toEqual([[shown]]);
    expect(revoked).toEqual([audio.src]);
    expect(screen.queryByText("Playing back…")).toBeNull();
    expect(screen.getByRole("button", { name: "Check the microphone" })).toBeTruthy();
  });

  it("drops a running check when another microphone is chosen or the row goes away", async () => {
    const { rerender, unmount } = await startCheck("pulse:a");
    rerender(<MicCheck device="pulse:b" />);
    await settle();
    expect(stops()).toEqual([false]);
    expect(screen.getByRole("button", { name: "Check the microphone" })).toBeTruthy();
    unmount();
    expect(stops()).toEqual([false, false]);
  });
});

describe("MicCheck answers that come too late", () => {
  // A command whose answer the test gives when it chooses.
  function held<T>() {
    let answer!: (value: T) => void;
    const promise = new Promise<T>((resolve) => (answer = resolve));
    return { promise, answer };
  }

  it.each<[string, (utils: ReturnType<typeof render>) => void]>([
    ["the row goes away", (utils) => utils.unmount()],
    ["another microphone is chosen", (utils) => utils.rerender(<MicCheck device="pulse:b" />)],
  ])("a recording that arrives after %s is neither played nor kept", async (_, leave) => {
    const stop = held<Uint8Array>();
    backend.on("stop_mic_check", (args) => (args?.keep ? stop.promise : new Uint8Array()));
    const utils = await startCheck("pulse:a");
    level(0.5);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await settle();
    leave(utils);
    await settle();
    stop.answer(WAV);
    await settle();
    expect(FakeAudio.made).toEqual([]);
    // Every object URL made is given back.
    expect([...blobs.keys()].filter((url) => !revoked.includes(url))).toEqual([]);
    expect(document.querySelector('[data-phase="playing"]')).toBeNull();
  });

  it("a start answered after another microphone was chosen does not revive the check", async () => {
    vi.useFakeTimers();
    const start = held<null>();
    backend.on("start_mic_check", () => start.promise);
    const { rerender } = await startCheck("pulse:a");
    rerender(<MicCheck device="pulse:b" />);
    await settle();
    expect(stops()).toEqual([false]);
    start.answer(null);
    await settle();
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    expect(screen.getByRole("button", { name: "Check the microphone" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(CHECK_MS));
    expect(stops()).toEqual([false]);
    expect(screen.queryByText(/Nothing was heard/)).toBeNull();
  });
});

describe("the device select", () => {
  const devices = [
    { id: "pulse:mic", name: "Built-in microphone", isDefault: true },
    { id: "pulse:usb", name: "USB headset", isDefault: false },
  ];

  it.each<[string | null, string]>([
    [null, "default"],
    ["pulse:usb", "pulse:usb"],
    ["pulse:unplugged", "default"],
  ])("stored %s selects %s", (stored, value) => {
    expect(deviceValue(stored, devices)).toBe(value);
  });

  it.each<[string | null, string]>([
    ["pulse:unplugged", "System default"],
    ["pulse:usb", "USB headset"],
  ])("shows the stored %s as %s", async (inputDevice, label) => {
    backend.on("audio_devices", () => devices);
    useAppStore.setState({ settings: { ...defaultSettings, inputDevice } });
    render(<MicrophoneRow />);
    await settle();
    expect(screen.getByRole("combobox", { name: "Microphone" }).textContent).toBe(label);
  });

  it("lists the devices again when opened, and saves a choice at once", async () => {
    let listed = devices.slice(0, 1);
    backend.on("audio_devices", () => listed);
    render(<MicrophoneRow />);
    await settle();
    listed = devices;
    fireEvent.keyDown(screen.getByRole("combobox", { name: "Microphone" }), { key: "ArrowDown" });
    await settle();
    expect(backend.callsOf("audio_devices")).toHaveLength(2);
    fireEvent.click(screen.getByRole("option", { name: "USB headset" }));
    await settle();
    expect(backend.callsOf("save_settings").at(-1)?.args?.value).toMatchObject({
      inputDevice: "pulse:usb",
    });
  });

  it("lists nothing but the default when the list fails", async () => {
    backend.on("audio_devices", () => {
      throw "microphone: the audio thread stopped";
    });
    render(<MicrophoneRow />);
    await settle();
    expect(screen.getByRole("combobox", { name: "Microphone" }).textContent).toBe("System default");
  });
});
