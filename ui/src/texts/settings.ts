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
    history: "History",
    historyHint: "Kept only on this computer, and deleted once it expires.",
    recordings: "Recordings",
    recordingsHint: "For playing back. Never kept longer than the history.",
    retention: {
      off: "Don't keep",
      week: "7 days",
      month: "30 days",
      forever: "Forever",
    },
    shortenTitle: "Delete older history?",
    shortenBody: (takes: number, recordings: number) =>
      [
        takes > 0 ? `${takes} ${takes === 1 ? "entry" : "entries"}` : "",
        recordings > 0
          ? `${recordings} ${recordings === 1 ? "recording" : "recordings"}`
          : "",
      ]
        .filter((part) => part !== "")
        .join(" and ") + " will be deleted now. This cannot be undone.",
    shortenConfirm: "Delete",
    usage: "Statistics",
    usageHint:
      "Only words and durations, for the calendar in History. Never what you said.",
    clearUsage: "Clear",
    clearUsageTitle: "Clear statistics?",
    clearUsageBody:
      "The calendar in History starts again from zero. History itself is not affected.",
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
    history: "文字记录",
    historyHint: "仅保存在本机，过期后自动删除",
    recordings: "录音",
    recordingsHint: "用于回放，保留时间不超过文字记录",
    retention: {
      off: "不保存",
      week: "7 天",
      month: "30 天",
      forever: "永久",
    },
    shortenTitle: "删除较早的记录？",
    shortenBody: (takes: number, recordings: number) =>
      "将立即删除" +
      [
        takes > 0 ? ` ${takes} 条记录` : "",
        recordings > 0 ? ` ${recordings} 段录音` : "",
      ]
        .filter((part) => part !== "")
        .join("和") +
      "，且无法恢复。",
    shortenConfirm: "删除",
    usage: "使用统计",
    usageHint: "仅记录字数和时长，用于历史日历展示",
    clearUsage: "清除",
    clearUsageTitle: "清除使用统计？",
    clearUsageBody: "历史中的日历将从零开始，历史记录本身不受影响。",
  },
);
