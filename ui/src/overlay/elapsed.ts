import { useEffect, useState } from "react";

/** Whole minutes, a colon and two-digit seconds: 0:00, 0:59, 1:00, 12:05. */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${String(seconds % 60).padStart(2, "0")}`;
}

const TICK_MS = 250;

/**
 * Milliseconds since `running` last became true, updated four times a
 * second, so the shown second never lags by more than a quarter.
 */
export function useElapsed(running: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (!running) return;
    const start = Date.now();
    setElapsed(0);
    const timer = setInterval(() => setElapsed(Date.now() - start), TICK_MS);
    return () => clearInterval(timer);
  }, [running]);
  return elapsed;
}
