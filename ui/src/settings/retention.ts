// How the two retention settings relate: a recording never outlives its take.
import type { AppSettings, Retention } from "../types";

/** Shortest first. */
export const POLICIES: readonly Retention[] = [
  "off",
  "week",
  "month",
  "forever",
];

export const rank = (policy: Retention) => POLICIES.indexOf(policy);

/** The recording policy in force: never longer than the history's. */
export function effectiveRecording(
  settings: Pick<AppSettings, "historyRetention" | "recordingRetention">,
): Retention {
  const { historyRetention: history, recordingRetention: recording } = settings;
  return rank(recording) > rank(history) ? history : recording;
}

export interface RetentionChange {
  historyRetention: Retention;
  recordingRetention: Retention;
}

/** The change a choice makes, with the recording policy cut down to the history's. */
export function retentionChange(
  history: Retention,
  recording: Retention,
): RetentionChange {
  return {
    historyRetention: history,
    recordingRetention: rank(recording) > rank(history) ? history : recording,
  };
}

export function isRetention(value: string): value is Retention {
  return (POLICIES as readonly string[]).includes(value);
}
