import { describe, expect, it } from "vitest";
import type { CardData } from "../calendar/cardData";
import {
  barRects,
  barWidth,
  CELL_WIDTH,
  COLOURS,
  dayCell,
  gridRowCount,
  rowHeight,
} from "./cardLayout";
import { drawCard, type CardEnv } from "./ShareCard";

describe("the card's grid", () => {
  it.each([
    // lead, days, rows, row height
    [6, 31, 6, 74], // a 31-day month starting on a Sunday
    [0, 28, 4, 117], // February starting on a Monday
    [0, 31, 5, (504 - 48) / 5],
    [5, 30, 5, (504 - 48) / 5],
  ])(
    "a month at %d with %d days has %d rows of %d px",
    (lead, days, rows, height) => {
      expect(gridRowCount(lead, days)).toBe(rows);
      expect(rowHeight(rows)).toBeCloseTo(height, 9);
    },
  );

  it("places days by their slot, rows apart by their height and the gap", () => {
    expect(dayCell(0, 6, 6)).toMatchObject({
      x: 76 + 6 * (940 / 7),
      y: 651,
      height: 74,
    });
    const last = dayCell(30, 6, 6); // slot 36: the sixth row's second column
    expect(last.x).toBeCloseTo(76 + 940 / 7, 9);
    expect(last.y).toBe(651 + 5 * 86);
    expect(last.y + last.height).toBe(651 + 504);
  });

  it.each([
    [1, 7],
    [3, 7],
    [20, (660 / 7 - 76) / 20],
  ])("%d bars are %f px wide", (count, width) => {
    expect(barWidth(count)).toBeCloseTo(width, 9);
  });

  it("centres a day's bars in its bar area, never shorter than wide", () => {
    const cell = dayCell(0, 0, 4);
    const bars = barRects([100, 1, 0], 100, cell);
    const left = bars[0].x - cell.x - 14;
    const right = 660 / 7 - (bars[2].x + bars[2].width - cell.x - 14);
    expect(left).toBeCloseTo(right, 9);
    expect(bars[0].height).toBeCloseTo(117 - 58, 9);
    expect(bars[1].height).toBe(7);
    expect(bars[2].height).toBe(7);
    // Every bar is centred on the same line.
    const centres = bars.map((bar) => bar.y + bar.height / 2);
    expect(new Set(centres.map((c) => c.toFixed(6))).size).toBe(1);
    expect(centres[0]).toBeCloseTo(cell.y + 46 + (117 - 58) / 2, 9);
  });
});

interface Op {
  op: string;
  args: unknown[];
  fillStyle: string;
  alpha: number;
  font: string;
  align: string;
  smoothing: boolean;
}

// A 2D context that writes down what is drawn and with which state.
function recordingCanvas(blob: Blob | null) {
  const ops: Op[] = [];
  const state = {
    fillStyle: "",
    globalAlpha: 1,
    font: "",
    textAlign: "start",
    imageSmoothingEnabled: true,
  };
  const record =
    (op: string) =>
    (...args: unknown[]) => {
      ops.push({
        op,
        args,
        fillStyle: state.fillStyle,
        alpha: state.globalAlpha,
        font: state.font,
        align: state.textAlign,
        smoothing: state.imageSmoothingEnabled,
      });
    };
  const ctx = Object.assign(state, {
    fillRect: record("fillRect"),
    fillText: record("fillText"),
    drawImage: record("drawImage"),
    beginPath: record("beginPath"),
    moveTo: () => {},
    arc: record("arc"),
    closePath: () => {},
    fill: record("fill"),
    // Every character 10 px wide at any size: enough to follow the layout.
    measureText: (text: string) => ({ width: text.length * 10 }),
  });
  const canvas = {
    getContext: () => ctx,
    toBlob: (done: (blob: Blob | null) => void) => done(blob),
  } as unknown as HTMLCanvasElement;
  return { ops, canvas };
}

function env(
  canvas: HTMLCanvasElement,
  loadImage?: CardEnv["loadImage"],
): CardEnv & { fonts: string[] } {
  const fonts: string[] = [];
  return {
    fonts,
    loadFont: async (font) => fonts.push(font),
    loadImage: loadImage ?? (async () => ({}) as CanvasImageSource),
    createCanvas: () => canvas,
  };
}

const CARD: CardData = {
  when: "In March you said",
  words: "2,000",
  unit: "words",
  stats: [
    { value: "10 min", label: "spent speaking" },
    { value: "≈ 30 min", label: "saved over typing" },
    { value: "3", label: "dictations" },
  ],
  month: "March 2026",
  weekdays: ["M", "T", "W", "T", "F", "S", "S"],
  lead: 6,
  days: [[], [400, 600], ...Array.from({ length: 27 }, () => []), null, null],
  name: "Quillowind",
  site: "quillowind.app",
  scan: ["Scan to", "download"],
};

const texts = (ops: Op[]) => ops.filter((op) => op.op === "fillText");
const textAt = (ops: Op[], value: string) =>
  texts(ops).filter((op) => op.args[0] === value);

describe("drawing the card", () => {
  it("waits for the fonts, then draws the band, the grid and the footer", async () => {
    const png = new Blob(["png"], { type: "image/png" });
    const { ops, canvas } = recordingCanvas(png);
    const used = env(canvas);
    await expect(drawCard(CARD, used)).resolves.toBe(png);
    expect(used.fonts).toEqual([
      expect.stringMatching(
        /^600 150px "Instrument Sans Variable", "Noto Sans SC Variable"/,
      ),
      expect.stringMatching(/^400 40px /),
      expect.stringMatching(/^500 30px "IBM Plex Mono"/),
    ]);
    expect(ops[0]).toMatchObject({
      op: "fillRect",
      args: [0, 0, 1080, 1440],
      fillStyle: COLOURS.paper,
    });
    expect(ops[1]).toMatchObject({
      op: "fillRect",
      args: [0, 0, 1080, 470],
      fillStyle: COLOURS.ink,
    });
    expect(textAt(ops, "words")[0].args).toEqual(["words", 76 + 50 + 20, 262]);
    // Each stat starts 64 px after the wider of the previous pair's texts.
    expect(textAt(ops, "10 min")[0].args.slice(1)).toEqual([76, 362]);
    expect(textAt(ops, "≈ 30 min")[0].args.slice(1)).toEqual([
      76 + 140 + 64,
      362,
    ]);
    expect(textAt(ops, "3")[0].args.slice(1)).toEqual([
      76 + 140 + 64 + 170 + 64,
      362,
    ]);
    expect(textAt(ops, "spent speaking")[0]).toMatchObject({ alpha: 0.65 });
  });

  it("fades the days after today and marks a quiet day with a dot", async () => {
    const { ops, canvas } = recordingCanvas(new Blob(["png"]));
    await drawCard(CARD, env(canvas));
    const future = textAt(ops, "31").at(-1)!;
    expect(future).toMatchObject({ fillStyle: COLOURS.muted, alpha: 0.5 });
    expect(future.font).toMatch(/^500 26px/);
    const past = textAt(ops, "29").at(-1)!;
    expect(past).toMatchObject({ fillStyle: COLOURS.ink, alpha: 1 });
    expect(past.font).toMatch(/^600 26px/);
    // Cells: a rounded rectangle (four arcs, one fill) per day up to today;
    // the dots are single arcs of radius 3 at a quarter's opacity.
    const cellFills = ops.filter(
      (op) => op.op === "fill" && op.fillStyle === COLOURS.cell,
    );
    expect(cellFills).toHaveLength(29 + 1); // the days up to today, and the QR plate
    const dots = ops.filter((op) => op.op === "arc" && op.args[2] === 3);
    expect(dots).toHaveLength(28);
    expect(dots[0]).toMatchObject({ alpha: 0.25 });
    const firstCell = dayCell(0, 6, 6);
    expect(dots[0].args[0]).toBeCloseTo(firstCell.x + CELL_WIDTH / 2, 9);
  });

  it("draws the QR code unsmoothed and the scan lines right-aligned around the plate's middle", async () => {
    const { ops, canvas } = recordingCanvas(new Blob(["png"]));
    await drawCard(CARD, env(canvas));
    const images = ops.filter((op) => op.op === "drawImage");
    expect(images.map((op) => op.args.slice(1))).toEqual([
      [76, 1254.5, 91, 91],
      [851, 1227, 145, 145],
    ]);
    expect(images.map((op) => op.smoothing)).toEqual([true, false]);
    expect(textAt(ops, "Scan to")[0]).toMatchObject({
      args: ["Scan to", 821, 1290.5],
      align: "right",
    });
    expect(textAt(ops, "download")[0].args).toEqual(["download", 821, 1326.5]);
    expect(textAt(ops, "quillowind.app")[0].font).toMatch(
      /^500 30px "IBM Plex Mono"/,
    );
  });

  it.each([
    ["no drawing context", "no canvas"],
    ["no encoded picture", "no image"],
  ])("rejects on %s", async (_, message) => {
    const { canvas } = recordingCanvas(
      message === "no image" ? null : new Blob(["png"]),
    );
    if (message === "no canvas") canvas.getContext = () => null;
    await expect(drawCard(CARD, env(canvas))).rejects.toThrow(message);
  });
});
