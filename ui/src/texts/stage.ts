import { section } from "./section";

// The word a stage strip shows in its small cell after a run, the line the
// start page shows while the text is on its way, and the overlay's line while
// the program waits for the dictation under way before it quits.
export const stage = section(
  {
    done: "done",
    failed: "failed",
    transcribing: "transcribing…",
    keeping: "Saving dictation, then quitting…",
  },
  {
    done: "完成",
    failed: "失败",
    transcribing: "正在识别…",
    keeping: "正在保存语音输入，随后退出…",
  },
);
