import { useEffect, useRef } from "react";
import type { Stage } from "../types";
import {
  barSlots,
  barsToDraw,
  layoutBars,
  meterMode,
  pushLevel,
  sweepX,
  type MeterMode,
} from "./meterGeometry";

export interface LevelMeterProps {
  stage: Stage;
  level: number;
  compact?: boolean;
  /** Canvas height in CSS pixels; 14 when compact, else 40. */
  height?: number;
}

// Read at every frame, so a theme switch recolours a running meter.
const INKS: { readonly [M in MeterMode]: readonly [string, string] } = {
  live: ["--signal-ink", "#1f1d17"],
  reading: ["--foreground", "#2b2b33"],
  settled: ["--foreground", "#2b2b33"],
  rest: ["--foreground", "#2b2b33"],
  failed: ["--destructive", "#c0392b"],
};

function inkOf(canvas: HTMLCanvasElement, mode: MeterMode): string {
  const [property, fallback] = INKS[mode];
  return getComputedStyle(canvas).getPropertyValue(property).trim() || fallback;
}

function reducedMotion(): boolean {
  return (
    window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false
  );
}

const animated = (mode: MeterMode) => mode === "live" || mode === "reading";

/** A waveform of the input level, newest bar at the right edge. */
export function LevelMeter({
  stage,
  level,
  compact = false,
  height,
}: LevelMeterProps) {
  const canvasHeight = height ?? (compact ? 14 : 40);
  const mode = meterMode(stage);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  // The level is read at each frame rather than restarting the drawing for
  // every new value (about sixteen a second).
  const levelRef = useRef(level);
  levelRef.current = level;
  // Kept across stages: after a run the strip shows that run's shape, faded.
  const history = useRef<number[]>([]);

  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    if (mode === "live") history.current = [];
    const began = performance.now();
    let paintedWidth = -1;

    const paint = (sample: boolean) => {
      const width = canvas.clientWidth;
      paintedWidth = width;
      const ratio = window.devicePixelRatio || 1;
      const pixelsWide = Math.round(width * ratio);
      const pixelsHigh = Math.round(canvasHeight * ratio);
      // Assigning a size clears the canvas and its state, so only on change.
      if (canvas.width !== pixelsWide) canvas.width = pixelsWide;
      if (canvas.height !== pixelsHigh) canvas.height = pixelsHigh;
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, width, canvasHeight);

      const slots = barSlots(width);
      if (sample && mode === "live")
        pushLevel(history.current, levelRef.current, slots);
      const values = barsToDraw(mode, history.current, slots);
      const sweep =
        mode === "reading" ? sweepX(performance.now() - began, width) : 0;

      context.strokeStyle = inkOf(canvas, mode);
      context.lineWidth = 1.5;
      context.lineCap = "round";
      for (const bar of layoutBars(mode, values, width, canvasHeight, sweep)) {
        context.globalAlpha = bar.opacity;
        context.beginPath();
        context.moveTo(bar.x, bar.top);
        context.lineTo(bar.x, bar.bottom);
        context.stroke();
      }
      context.globalAlpha = 1;
    };

    paint(true);
    if (animated(mode) && !reducedMotion()) {
      let frame = 0;
      const tick = () => {
        paint(true);
        frame = requestAnimationFrame(tick);
      };
      frame = requestAnimationFrame(tick);
      return () => cancelAnimationFrame(frame);
    }
    // A still meter is repainted when its box changes size, without taking a
    // new level: it must keep showing what it showed.
    const resized = new ResizeObserver(() => {
      if (canvas.clientWidth !== paintedWidth) paint(false);
    });
    resized.observe(canvas);
    return () => resized.disconnect();
  }, [mode, canvasHeight]);

  return (
    <canvas
      ref={canvasRef}
      aria-hidden="true"
      data-mode={mode}
      className="block w-full"
      style={{ height: canvasHeight }}
    />
  );
}
