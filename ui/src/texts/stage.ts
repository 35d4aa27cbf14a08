import { section } from "./section";

// The word a stage strip shows in its small cell after a run, and the line
// the start page shows while the text is on its way.
export const stage = section(
  {
    done: "done",
    failed: "failed",
    transcribing: "transcribing…",
  },
  {
    done: "完成",
    failed: "失败",
    transcribing: "正在识别…",
  },
);
