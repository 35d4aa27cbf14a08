// Takes and categories for the history's tests.
import type { Folder, Take } from "../types";

let counter = 0;

export function makeTake(change: Partial<Take> = {}): Take {
  counter++;
  return {
    id: `take-${counter}`,
    transcript: `heard ${counter}`,
    output: `heard ${counter}`,
    durationMs: 4_200,
    latencyMs: 700,
    wordCount: 2,
    transcriptionModel: "whisper-1",
    status: "ok",
    error: null,
    audioFile: null,
    folderId: null,
    peaks: null,
    createdAt: "2026-06-10T08:00:00+00:00",
    ...change,
  };
}

export function makeFolder(
  id: string,
  parentId: string | null = null,
  change: Partial<Folder> = {},
): Folder {
  return {
    id,
    parentId,
    name: id.charAt(0).toUpperCase() + id.slice(1),
    position: 0,
    folderCount: 0,
    takeCount: 0,
    createdAt: "2026-01-01T00:00:00+00:00",
    updatedAt: "2026-01-01T00:00:00+00:00",
    ...change,
  };
}
