import { describe, expect, it } from "vitest";
import type { Take } from "../types";
import { isEdited, isFailed, shownText } from "./take";

const base: Take = {
  id: "t",
  transcript: "heard",
  output: "heard",
  durationMs: 0,
  latencyMs: 0,
  wordCount: 1,
  transcriptionModel: "",
  status: "ok",
  error: null,
  audioFile: null,
  folderId: null,
  peaks: null,
  createdAt: "2026-06-10T08:00:00+00:00",
};

describe("a take's derived state", () => {
  it.each<[string, Partial<Take>, boolean, string]>([
    ["unchanged", {}, false, "heard"],
    [
      "the same text with blanks around",
      { output: "  heard \n" },
      false,
      "  heard \n",
    ],
    [
      "heard with blanks around, shown bare",
      { transcript: " heard ", output: "heard" },
      false,
      "heard",
    ],
    ["changed", { output: "said" }, true, "said"],
    [
      "nothing was heard",
      { transcript: "  ", output: "typed" },
      false,
      "typed",
    ],
    ["emptied by an edit", { output: "" }, true, "heard"],
    [
      "failed",
      { status: "error", error: "no speech", output: "x" },
      false,
      "no speech",
    ],
    ["failed without a text", { status: "error", error: null }, false, ""],
  ])("%s", (_, change, edited, shown) => {
    const take = { ...base, ...change };
    expect(isEdited(take)).toBe(edited);
    expect(shownText(take)).toBe(shown);
    expect(isFailed(take)).toBe(change.status === "error");
  });
});
