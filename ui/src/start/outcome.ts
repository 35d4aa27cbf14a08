// What the home page keeps of the latest dictation, whoever started it: the
// page follows the status, not its own button.
import type { AppSettings, Status, Take } from "../types";

/**
 * Where the error line sends the user: the history, where the failed take
 * kept with its recording can be transcribed again; the settings; or nowhere,
 * when the run was to keep its recording and could not (a full disk, a
 * locked database), which nothing in either place would mend.
 */
export type FailureLink = "history" | "settings" | null;

export interface Failure {
  text: string;
  code: string | null;
  link: FailureLink;
}

export interface Outcome {
  result: string | null;
  error: Failure | null;
  reachedTranscribing: boolean;
  /** The back end stored the run's failed take with its recording. */
  recordingKept: boolean;
  /** What the run's good take says beside its text: that it was cut. */
  note: string | null;
}

export const noOutcome: Outcome = {
  result: null,
  error: null,
  reachedTranscribing: false,
  recordingKept: false,
  note: null,
};

/** Codes that send the user to the sign-in dialog instead of an error line. */
export const SIGN_IN_CODES: ReadonlySet<string | null> = new Set([
  "sign_in_required",
  "unauthorized",
]);

/**
 * Codes of a press the back end turned away (an update is being installed),
 * which is no run's failure: the line goes with the next idle status, when
 * the key is let go or the error's time is up.
 */
export const REFUSAL_CODES: ReadonlySet<string | null> = new Set([
  "update_installing",
]);

/**
 * The outcome after the back end announced the take it stored for the run.
 * A good take brings what it says beside its text, if anything; a failed take
 * that kept its recording changes where the failure leads: the back end
 * announces the take before it reports the failure.
 */
export function followStored(outcome: Outcome, take: Take): Outcome {
  if (take.status !== "error")
    return { ...outcome, note: take.error !== "" ? take.error : null };
  if (take.audioFile === null) return outcome;
  return { ...outcome, recordingKept: true };
}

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
  const settled = { reachedTranscribing: false, recordingKept: false };
  switch (status.stage) {
    case "recording":
      return noOutcome;
    case "transcribing":
      return { ...outcome, reachedTranscribing: true };
    case "done":
      return {
        ...outcome,
        ...settled,
        result: status.message || outcome.result,
      };
    case "error": {
      // A run that got as far as transcribing, with neither the take nor its
      // recording discarded, was to keep its recording.
      const meantToKeep =
        outcome.reachedTranscribing &&
        settings !== null &&
        settings.historyRetention !== "off" &&
        settings.recordingRetention !== "off";
      // Nothing in the settings or the history helps a refused press.
      const link: FailureLink = REFUSAL_CODES.has(status.code)
        ? null
        : outcome.recordingKept
          ? "history"
          : meantToKeep
            ? null
            : "settings";
      return {
        ...outcome,
        ...settled,
        error: { text: status.message || somethingWrong, code: status.code, link },
      };
    }
    default:
      return {
        ...outcome,
        ...settled,
        error:
          outcome.error !== null && REFUSAL_CODES.has(outcome.error.code)
            ? null
            : outcome.error,
      };
  }
}
