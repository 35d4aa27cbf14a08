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
