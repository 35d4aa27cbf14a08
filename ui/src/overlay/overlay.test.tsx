import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Stage } from "../types";
import { LevelMeter } from "./LevelMeter";
import { pillLook } from "./pillLook";
import { StageStrip } from "./StageStrip";

interface Stroke {
  x: number;
  top: number;
  bottom: number;
  alpha: number;
  ink: string;
}

// A 2D context that keeps what was drawn since the last clear.
function recordingContext() {
  const drawn = {
    clears: 0,
    strokes: [] as Stroke[],
    frames: [] as Stroke[][],
  };
  let path: number[] = [];
  const context = {
    globalAlpha: 1,
    strokeStyle: "",
    lineWidth: 1,
    lineCap: "butt",
    setTransform: () => {},
    clearRect: () => {
      drawn.clears++;
      drawn.strokes = [];
      drawn.frames.push(drawn.strokes);
    },
    beginPath: () => {
      path = [];
    },
    moveTo: (x: number, y: number) => {
      path = [x, y];
    },
    lineTo: (x: number, y: number) => {
      path.push(x, y);
    },
    stroke() {
      drawn.strokes.push({
        x: path[0],
        top: path[1],
        bottom: path[3],
        alpha: this.globalAlpha,
        ink: this.strokeStyle,
      });
    },
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(
    context as unknown as CanvasRenderingContext2D,
  );
  return { drawn, context };
}

// Animation frames run only when the test says so.
function manualFrames() {
  let queue: FrameRequestCallback[] = [];
  const requested = vi.fn((callback: FrameRequestCallback) => {
    queue.push(callback);
    return queue.length;
  });
  vi.stubGlobal("requestAnimationFrame", requested);
  vi.stubGlobal("cancelAnimationFrame", () => {
    queue = [];
  });
  return {
    requested,
    step() {
      const due = queue;
      queue = [];
      act(() => due.forEach((callback) => callback(performance.now())));
    },
  };
}

function motion(reduced: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: reduced && query === "(prefers-reduced-motion: reduce)",
    media: query,
    addEventListener() {},
    removeEventListener() {},
  }));
}

const WIDTH = 60;

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(WIDTH);
  motion(false);
});

afterEach(() => {
  document.documentElement.style.removeProperty("--signal-ink");
  vi.useRealTimers();
});

describe("LevelMeter", () => {
  it("adds the current level as the newest bar on every frame while recording", () => {
    const { drawn } = recordingContext();
    const frames = manualFrames();
    const { rerender } = render(<LevelMeter stage="recording" level={0} />);
    expect(drawn.strokes).toHaveLength(1);

    rerender(<LevelMeter stage="recording" level={1} />);
    frames.step();
    frames.step();
    rerender(<LevelMeter stage="recording" level={0.01} />);
    frames.step();

    const bars = drawn.strokes;
    expect(bars.map((bar) => bar.x)).toEqual([
      WIDTH - 12 + 1.5,
      WIDTH - 9 + 1.5,
      WIDTH - 6 + 1.5,
      WIDTH - 3 + 1.5,
    ]);
    // 40 px high: a full bar spans 1 to 39; 0.01 reaches 0.115 of the half height.
    expect(bars[1]).toMatchObject({ top: 1, bottom: 39 });
    expect(bars[3].bottom - 20).toBeCloseTo(0.115 * 19, 10);
    // Older bars are fainter.
    expect(bars.map((bar) => bar.alpha)).toEqual([
      0.35,
      0.35 + 0.65 / 4,
      0.35 + 0.65 / 2,
      0.35 + (0.65 * 3) / 4,
    ]);
  });

  it("stops asking for frames once the run is over, and keeps its shape, faded", () => {
    const { drawn } = recordingContext();
    const frames = manualFrames();
    const { rerender } = render(<LevelMeter stage="recording" level={1} />);
    frames.step();
    const requests = frames.requested.mock.calls.length;

    rerender(<LevelMeter stage="done" level={0} />);
    frames.step();
    expect(frames.requested).toHaveBeenCalledTimes(requests);
    expect(
      drawn.strokes.map((bar) => [bar.top, bar.bottom, bar.alpha]),
    ).toEqual([
      [1, 39, 0.4],
      [1, 39, 0.4],
    ]);
  });

  it("starts a new recording with an empty history", () => {
    const { drawn } = recordingContext();
    const frames = manualFrames();
    const { rerender } = render(<LevelMeter stage="recording" level={1} />);
    frames.step();
    frames.step();
    rerender(<LevelMeter stage="done" level={0} />);
    rerender(<LevelMeter stage="recording" level={0} />);
    expect(drawn.strokes).toHaveLength(1);
    expect(drawn.strokes[0]).toMatchObject({ top: 19.5, bottom: 20.5 });
  });

  it("with reduced motion draws once per stage change and does not follow the level", () => {
    motion(true);
    const { drawn } = recordingContext();
    const frames = manualFrames();
    const { rerender } = render(<LevelMeter stage="recording" level={0.25} />);
    expect(drawn.clears).toBe(1);

    rerender(<LevelMeter stage="recording" level={1} />);
    rerender(<LevelMeter stage="recording" level={0.5} />);
    expect(drawn.clears).toBe(1);
    expect(frames.requested).not.toHaveBeenCalled();
    expect(drawn.strokes).toHaveLength(1);
    expect(drawn.strokes[0].bottom - 20).toBeCloseTo(0.575 * 19, 10);

    rerender(<LevelMeter stage="transcribing" level={0} />);
    expect(drawn.clears).toBe(2);
    expect(frames.requested).not.toHaveBeenCalled();
  });

  it("keeps the sweep moving while transcribing", () => {
    const { drawn } = recordingContext();
    const frames = manualFrames();
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const { rerender } = render(<LevelMeter stage="recording" level={0.5} />);
    for (let i = 0; i < 25; i++) frames.step();
    rerender(<LevelMeter stage="transcribing" level={0} />);
    const brightest = () =>
      drawn.strokes.reduce((a, b) => (b.alpha > a.alpha ? b : a)).x;
    const atStart = brightest();
    now += 800;
    frames.step();
    expect(brightest()).toBeGreaterThan(atStart + 20);
  });

  it("draws a flat line of eight or more faint dots at rest", () => {
    const { drawn } = recordingContext();
    render(<LevelMeter stage="idle" level={1} compact />);
    expect(drawn.strokes).toHaveLength(WIDTH / 3);
    // Compact: 14 px high, so the centre line is at 7.
    expect(
      drawn.strokes.every(
        (bar) => bar.top === 6.5 && bar.bottom === 7.5 && bar.alpha === 0.16,
      ),
    ).toBe(true);
  });

  it.each<[Stage, string]>([
    ["recording", "#1f1d17"],
    ["transcribing", "#2b2b33"],
    ["error", "#c0392b"],
  ])("in the stage %s without theme colours it draws in %s", (stage, ink) => {
    const { drawn } = recordingContext();
    const frames = manualFrames();
    const { rerender } = render(<LevelMeter stage="recording" level={0.5} />);
    frames.step();
    rerender(<LevelMeter stage={stage} level={0.5} />);
    expect(drawn.frames.at(-1)!.length).toBeGreaterThan(0);
    expect(new Set(drawn.frames.at(-1)!.map((bar) => bar.ink))).toEqual(
      new Set([ink]),
    );
  });

  it("takes its ink from the page's colour properties at every frame", () => {
    const { drawn } = recordingContext();
    const frames = manualFrames();
    const { container } = render(<LevelMeter stage="recording" level={0.5} />);
    const canvas = container.querySelector("canvas")!;
    canvas.style.setProperty("--signal-ink", "rgb(1, 2, 3)");
    frames.step();
    expect(drawn.strokes.every((bar) => bar.ink === "rgb(1, 2, 3)")).toBe(true);
  });
});

describe("StageStrip", () => {
  const cell = (container: HTMLElement) =>
    container.querySelector('[data-part="stage"]')!;

  it("times the recording in minutes and seconds, from 0:00 at each start", () => {
    vi.useFakeTimers();
    const { container, rerender } = render(
      <StageStrip stage="recording" level={0} locale="en" />,
    );
    expect(cell(container).textContent).toBe("0:00");
    act(() => vi.advanceTimersByTime(59_000));
    expect(cell(container).textContent).toBe("0:59");
    act(() => vi.advanceTimersByTime(1_000));
    expect(cell(container).textContent).toBe("1:00");
    act(() => vi.advanceTimersByTime(665_000));
    expect(cell(container).textContent).toBe("12:05");

    rerender(<StageStrip stage="transcribing" level={0} locale="en" />);
    expect(cell(container).querySelector("svg.animate-spin")).not.toBeNull();
    rerender(<StageStrip stage="recording" level={0} locale="en" />);
    expect(cell(container).textContent).toBe("0:00");
    act(() => vi.advanceTimersByTime(1_250));
    expect(cell(container).textContent).toBe("0:01");
  });

  it.each<[Stage, string, string]>([
    ["done", "done", "完成"],
    ["error", "failed", "失败"],
    ["idle", "", ""],
  ])("after %s shows %j (%s)", (stage, english, chinese) => {
    const { container, rerender } = render(
      <StageStrip stage={stage} level={0} locale="en" />,
    );
    expect(cell(container).textContent).toBe(english);
    rerender(<StageStrip stage={stage} level={0} locale="zh" />);
    expect(cell(container).textContent).toBe(chinese);
  });

  it("marks a failure in the destructive colour at full strength", () => {
    const { container, rerender } = render(
      <StageStrip stage="error" level={0} locale="en" />,
    );
    expect(cell(container).className).toContain("text-destructive");
    expect(cell(container).className).not.toContain("opacity-70");
    rerender(<StageStrip stage="done" level={0} locale="en" />);
    expect(cell(container).className).toContain("opacity-70");
  });

  it("shows the stop square only when stoppable, and only while recording", () => {
    const { container, rerender } = render(
      <StageStrip stage="recording" level={0} locale="en" />,
    );
    expect(container.querySelector('[data-part="stop"]')).toBeNull();
    rerender(<StageStrip stage="recording" level={0} locale="en" stoppable />);
    expect(container.querySelector('[data-part="stop"]')!.className).toContain(
      "opacity-100",
    );
    rerender(<StageStrip stage="transcribing" level={0} locale="en" stoppable />);
    expect(container.querySelector('[data-part="stop"]')!.className).toContain(
      "opacity-0",
    );
  });
});

describe("the pill", () => {
  it.each<[Stage, string[]]>([
    ["recording", ["bg-signal", "text-signal-ink", "border-transparent"]],
    ["error", ["bg-card", "text-foreground", "border-destructive/50"]],
    ["transcribing", ["bg-card", "text-foreground", "border-border"]],
    ["idle", ["bg-card", "text-foreground", "border-border"]],
  ])("looks right while %s", (stage, classes) => {
    const look = pillLook(stage).split(" ");
    expect(look).toEqual(expect.arrayContaining([...classes, "duration-300"]));
  });
});
