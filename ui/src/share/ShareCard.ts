// Draws a month's share card as a PNG. Everything on it comes with the page
// (the fonts, the icon, the QR code as a PNG of our own origin), so the
// canvas is never tainted and the picture is the same on every machine.
import type { CardData } from "../calendar/cardData";
import iconUrl from "../assets/card-icon.png";
import qrUrl from "../assets/download-qr.png";
import {
  BAND_HEIGHT,
  CARD_HEIGHT,
  CARD_WIDTH,
  CELL_WIDTH,
  COLOURS,
  COLUMN_STEP,
  MARGIN,
  barCentre,
  barRects,
  dayCell,
  gridRowCount,
  scanLineY,
} from "./cardLayout";

// The bundled Chinese face comes right after the Latin one, ahead of the
// systems' own, so that a Chinese card does not change with the machine.
export const SANS =
  '"Instrument Sans Variable", "Noto Sans SC Variable", "PingFang SC", "Microsoft YaHei UI", "Microsoft YaHei", "Noto Sans CJK SC", "Source Han Sans SC", system-ui, sans-serif';
export const MONO = '"IBM Plex Mono", ui-monospace, "SF Mono", monospace';

const font = (weight: number, size: number, stack = SANS) =>
  `${weight} ${size}px ${stack}`;

/** What drawing needs of the browser; tests put a recording one in its place. */
export interface CardEnv {
  loadFont(font: string, text: string): Promise<unknown>;
  loadImage(address: string): Promise<CanvasImageSource>;
  createCanvas(width: number, height: number): HTMLCanvasElement;
}

export const browserEnv: CardEnv = {
  loadFont: (spec, text) => document.fonts.load(spec, text),
  loadImage: (address) =>
    new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = () => reject(new Error(`could not load ${address}`));
      image.src = address;
    }),
  createCanvas: (width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
};

type Context = CanvasRenderingContext2D;

/** A filled rectangle with four rounded corners of radius `r`. */
function roundRect(
  ctx: Context,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arc(x + w - r, y + r, r, -Math.PI / 2, 0);
  ctx.arc(x + w - r, y + h - r, r, 0, Math.PI / 2);
  ctx.arc(x + r, y + h - r, r, Math.PI / 2, Math.PI);
  ctx.arc(x + r, y + r, r, Math.PI, (3 * Math.PI) / 2);
  ctx.closePath();
  ctx.fill();
}

function text(
  ctx: Context,
  value: string,
  x: number,
  y: number,
  spec: string,
  colour: string,
  alpha = 1,
) {
  ctx.font = spec;
  ctx.fillStyle = colour;
  ctx.globalAlpha = alpha;
  ctx.fillText(value, x, y);
}

function everyText(card: CardData): string {
  return [
    card.when,
    card.words,
    card.unit,
    ...card.stats.flatMap((stat) => [stat.value, stat.label]),
    card.month,
    ...card.weekdays,
    card.name,
    ...card.scan,
    "0123456789",
  ].join("");
}

function drawBand(ctx: Context, card: CardData) {
  ctx.fillStyle = COLOURS.ink;
  ctx.fillRect(0, 0, CARD_WIDTH, BAND_HEIGHT);
  text(ctx, card.when, MARGIN, 118, font(400, 39), COLOURS.paper, 0.7);
  text(ctx, card.words, MARGIN, 262, font(600, 150), COLOURS.paper, 1);
  const wordsWidth = ctx.measureText(card.words).width;
  text(
    ctx,
    card.unit,
    MARGIN + wordsWidth + 20,
    262,
    font(400, 48),
    COLOURS.paper,
    0.8,
  );
  let x = MARGIN;
  // Never wrapped: a long run of figures may leave the card at the right.
  for (const stat of card.stats) {
    text(ctx, stat.value, x, 362, font(600, 50), COLOURS.paper, 1);
    const valueWidth = ctx.measureText(stat.value).width;
    text(ctx, stat.label, x, 408, font(400, 32), COLOURS.paper, 0.65);
    const labelWidth = ctx.measureText(stat.label).width;
    x += Math.max(valueWidth, labelWidth) + 64;
  }
  ctx.globalAlpha = 1;
}

function drawGrid(ctx: Context, card: CardData) {
  text(ctx, card.month, MARGIN, 571, font(600, 37), COLOURS.ink);
  card.weekdays.forEach((name, i) =>
    text(
      ctx,
      name,
      MARGIN + i * COLUMN_STEP + 16,
      629,
      font(400, 26),
      COLOURS.muted,
    ),
  );
  const rows = gridRowCount(card.lead, card.days.length);
  let scale = 1;
  for (const day of card.days)
    for (const value of day ?? []) scale = Math.max(scale, value);
  card.days.forEach((bars, k) => {
    const cell = dayCell(k, card.lead, rows);
    const number = String(k + 1);
    if (bars === null) {
      text(
        ctx,
        number,
        cell.x + 16,
        cell.y + 38,
        font(500, 26),
        COLOURS.muted,
        0.5,
      );
      ctx.globalAlpha = 1;
      return;
    }
    ctx.fillStyle = COLOURS.cell;
    roundRect(ctx, cell.x, cell.y, cell.width, cell.height, 14);
    text(ctx, number, cell.x + 16, cell.y + 38, font(600, 26), COLOURS.ink);
    ctx.fillStyle = COLOURS.ink;
    if (bars.length === 0) {
      ctx.globalAlpha = 0.25;
      ctx.beginPath();
      ctx.arc(cell.x + CELL_WIDTH / 2, barCentre(cell), 3, 0, 2 * Math.PI);
      ctx.fill();
      ctx.globalAlpha = 1;
      return;
    }
    for (const bar of barRects(bars, scale, cell)) {
      roundRect(ctx, bar.x, bar.y, bar.width, bar.height, bar.width / 2);
    }
  });
}

function drawFooter(
  ctx: Context,
  card: CardData,
  icon: CanvasImageSource,
  qr: CanvasImageSource,
) {
  ctx.drawImage(icon, MARGIN, 1_254.5, 91, 91);
  text(ctx, card.name, 195, 1_293.5, font(600, 43), COLOURS.ink);
  text(ctx, card.site, 195, 1_335.5, font(500, 30, MONO), COLOURS.muted);
  ctx.fillStyle = COLOURS.cell;
  roundRect(ctx, 843, 1_219, 161, 161, 15);
  // The code's modules stay sharp-edged at any scale.
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(qr, 851, 1_227, 145, 145);
  ctx.imageSmoothingEnabled = true;
  ctx.textAlign = "right";
  card.scan.forEach((line, i) =>
    text(
      ctx,
      line,
      821,
      scanLineY(i, card.scan.length),
      font(400, 26),
      COLOURS.muted,
    ),
  );
  ctx.textAlign = "left";
}

/** Draws the card and encodes it; rejects with what went wrong. */
export async function drawCard(
  card: CardData,
  env: CardEnv = browserEnv,
): Promise<Blob> {
  const sample = everyText(card);
  await Promise.all([
    env.loadFont(font(600, 150), sample),
    env.loadFont(font(400, 40), sample),
    env.loadFont(font(500, 30, MONO), card.site),
  ]);
  const [icon, qr] = await Promise.all([
    env.loadImage(iconUrl),
    env.loadImage(qrUrl),
  ]);
  const canvas = env.createCanvas(CARD_WIDTH, CARD_HEIGHT);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas");
  ctx.fillStyle = COLOURS.paper;
  ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
  drawBand(ctx, card);
  drawGrid(ctx, card);
  drawFooter(ctx, card, icon, qr);
  const blob = await new Promise<Blob | null>((resolve) =>
    canvas.toBlob(resolve, "image/png"),
  );
  if (!blob) throw new Error("no image");
  return blob;
}
