import type { Take } from "../types";

export const isFailed = (take: Take) => take.status === "error";

/** Edited: the shown text differs from what was heard, blanks around aside. */
export function isEdited(take: Take): boolean {
  if (isFailed(take)) return false;
  const heard = take.transcript.trim();
  return heard !== "" && take.output.trim() !== heard;
}

/** What the item shows: the error of a failed take, else the text. */
export function shownText(take: Take): string {
  if (isFailed(take)) return take.error ?? "";
  return take.output !== "" ? take.output : take.transcript;
}

/**
 * What a good take says beside its text (that the provider's text was cut to
 * what the recording could hold, or why a later attempt failed); null for
 * none. A failed take's error is its text instead.
 */
export function noteOf(take: Take): string | null {
  if (isFailed(take)) return null;
  return take.error !== null && take.error !== "" ? take.error : null;
}
