// What the home page keeps of the latest dictation, whoever started it: the
// page follows the status, not its own button.
import type { AppSettings, Status } from "../types";

export interface Failure {
  text: string;
  code: string | null;
  /** The failed take kept its recording, so the history can transcribe it again. */
  retry: boolean;
}

export interface Outcome {
  result: string | null;
  error: Failure | null;
  reachedTranscribing: boolean;
}

export const noOutcome: Outcome = {
  result: null,
  error: null,
  reachedTranscribing: false,
};

/** Codes that send the user to the sign-in dialog instead of an error line. */
export const SIGN_IN_CODES: ReadonlySet<string | null> = new Set([
  "sign_in_required",
  "unauthorized",
]);

/**
 * The outcome after one more status. `somethingWrong` stands in for a failure
 * that came without a message.
 */
export function followStatus(
  outcome: Outcome,
  status: Status,
  settings: AppSettings | null,
  somethingWrong: string,
): Outcome {
  // A run ends with "done", "error" or "idle" (a cancel); whatever comes after
  // belongs to the next run, which may fail before it ever shows "recording".
  switch (status.stage) {
    case "recording":
      return noOutcome;
    case "transcribing":
      return { ...outcome, reachedTranscribing: true };
    case "done":
      return {
        ...outcome,
        result: status.message || outcome.result,
        reachedTranscribing: false,
      };
    case "error": {
      // Only a run that got as far as transcribing left a take with audio,
      // and only when neither the take nor its recording is discarded.
      const kept =
        settings !== null &&
        settings.historyRetention !== "off" &&
        settings.recordingRetention !== "off";
      return {
        ...outcome,
        error: {
          text: status.message || somethingWrong,
          code: status.code,
          retry: outcome.reachedTranscribing && kept,
        },
        reachedTranscribing: false,
      };
    }
    default:
      return { ...outcome, reachedTranscribing: false };
  }
}
