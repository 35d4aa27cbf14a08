import { section } from "./section";

// The settings page's own rows and the dictation switches. The rows of the
// shortcut, microphone, retention and permission settings bring their texts
// with them; each goes in at its place in this order.
export const settings = section(
  {
    title: "Settings",
    dictation: "Dictation",
    allShortcuts: "Keyboard shortcuts",
    allShortcutsHint: "Press {keys} any time to see them.",
    viewShortcuts: "View",
    polish: "Polish automatically",
    polishHint:
      "Removes fillers like “um” and repeated words, so sentences read smoothly. Off, you get exactly what you said.",
    layout: "Smart layout",
    layoutHint:
      "Splits longer dictations into paragraphs and turns points into lists, without changing a word.",
    general: "General",
    overlay: "Show the recording overlay",
    overlayHint:
      "A small window near the bottom of the screen while Quillowind is listening.",
    appearance: "Appearance",
    matchSystem: "Match the system",
    light: "Light",
    dark: "Dark",
    language: "Language",
  },
  {
    title: "设置",
    dictation: "语音输入",
    allShortcuts: "快捷键一览",
    allShortcutsHint: "随时按 {keys} 查看",
    viewShortcuts: "查看",
    polish: "自动润色",
    polishHint:
      "去掉“嗯”“啊”等语气词和重复的话，让句子更通顺。关闭后按原话输出。",
    layout: "智能排版",
    layoutHint: "较长的语音输入会自动分段，要点整理成列表，不改动任何文字。",
    general: "通用",
    overlay: "显示录音悬浮窗",
    overlayHint: "录音时在屏幕底部显示一个小窗口",
    appearance: "外观",
    matchSystem: "跟随系统",
    light: "浅色",
    dark: "深色",
    language: "语言",
  },
);
