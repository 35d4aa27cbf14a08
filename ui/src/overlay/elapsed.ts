import { useLayoutEffect, useState } from "react";
import type { Status } from "../types";

/** Whole minutes, a colon and two-digit seconds: 0:00, 0:59, 1:00, 12:05. */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${String(seconds % 60).padStart(2, "0")}`;
}

const TICK_MS = 250;

/**
 * The status as `current_status` answered it, with the start of a recording
 * under way: a page that loads in the middle of one (after its process died)
 * times it from there, not from its own start.
 */
export function withRecordingStart(status: Status, now = Date.now()): Status {
  if (status.stage !== "recording" || typeof status.elapsedMs !== "number") {
    return status;
  }
  return { ...status, startedAt: now - status.elapsedMs };
}

/**
 * Milliseconds since `running` last became true, or since `startedAt` when
 * given, updated four times a second, so the shown second never lags by more
 * than a quarter.
 */
export function useElapsed(running: boolean, startedAt?: number): number {
  const [elapsed, setElapsed] = useState(0);
  // Before the pill is painted: otherwise its first frame as a recording shows
  // the time it held before (0:00, or where the last recording ended).
  useLayoutEffect(() => {
    if (!running) return;
    const start = startedAt ?? Date.now();
    setElapsed(Date.now() - start);
    const timer = setInterval(() => setElapsed(Date.now() - start), TICK_MS);
    return () => clearInterval(timer);
  }, [running, startedAt]);
  return elapsed;
}
