import { section } from "./section";

// The home page. The permission prompt's texts are left out: on this system
// typing into other windows and hearing the shortcut need no permission, so
// the prompt never shows. The last three are for screen readers: what the
// page announces while a run records and after a copy, and the name of the
// box that scrolls the text.
export const start = section(
  {
    holdHint:
      "Hold the shortcut in any app and talk. Let go when you are done.",
    pressHint:
      "Press the shortcut in any app and talk. Press it again when you are done.",
    holdHintTogether:
      "Hold these keys together in any app and talk. Let go when you are done.",
    pressHintTogether:
      "Press these keys together in any app and talk. Press again when you are done.",
    tryHere: "Try it here",
    tryIt: "Try it",
    stop: "Stop",
    transcribing: "Transcribing",
    settings: "Settings",
    recordingSaved: "Recording saved",
    buyWords: "Upgrade plan",
    showAll: "Show all text",
    recording: "Recording",
    result: "Dictated text",
    copied: "Copied",
  },
  {
    holdHint: "在任意 App 中按住快捷键说话，松开结束",
    pressHint: "在任意 App 中按一下快捷键开始说话，再按一下结束",
    holdHintTogether: "在任意 App 中同时按住组合键说话，松开结束",
    pressHintTogether: "在任意 App 中同时按下组合键开始说话，再按一次结束",
    tryHere: "在这里试试",
    tryIt: "再试一次",
    stop: "停止",
    transcribing: "正在识别",
    settings: "设置",
    recordingSaved: "录音已保存",
    buyWords: "升级套餐",
    showAll: "查看全文",
    recording: "正在录音",
    result: "识别的文字",
    copied: "已复制",
  },
);
