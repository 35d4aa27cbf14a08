import type { Texts } from "../texts";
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

// The marks the back end stores for a text cut to what its recording could
// hold, and the English and Chinese notes it stored before it stored marks.
const CUT_BY_LOCAL_SERVER = "cut:local-server";
const CUT_BY_PROVIDER = new Set([
  "cut:provider",
  "The provider sent far more text than this recording could hold; only the beginning was kept.",
  "服务返回的文字远超这段录音能说出的长度，只保留了开头部分",
]);

/**
 * A take's note as the page shows it: a cut in the language of the moment,
 * naming a server on this computer as such; any other note as stored.
 */
export function noteWording(note: string, t: Texts): string {
  if (note === CUT_BY_LOCAL_SERVER) return t.common.cutByLocalServer;
  if (CUT_BY_PROVIDER.has(note)) return t.common.cutByProvider;
  return note;
}
