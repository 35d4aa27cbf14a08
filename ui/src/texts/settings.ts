import { section } from "./section";

// The settings page's rows, the dictation switches, the microphone row and
// the permission card. The rows of the retention settings bring their texts
// with them; each goes in at its place in this order. The card names no
// other desktop's settings: here pasting needs the X server's keystroke
// extension, not a permission the user grants.
export const settings = section(
  {
    title: "Settings",
    dictation: "Dictation",
    shortcut: "Shortcut",
    shortcutHintWindows:
      "A combination, or a single key: right Ctrl or right Alt.",
    shortcutTaken:
      "Quillowind could not register this shortcut: another app may be using it, so pressing it does nothing. Choose another.",
    allShortcuts: "Keyboard shortcuts",
    allShortcutsHint: "Press {keys} any time to see them.",
    viewShortcuts: "View",
    activation: "Activation",
    activationToggle: "Press to start and stop",
    activationHold: "Hold while talking",
    cancelKey: "Cancel key",
    cancelKeyHint: "Only active while a recording is running.",
    microphone: "Microphone",
    systemDefault: "System default",
    micCheck: "Check the microphone",
    micStop: "Stop",
    polish: "Polish automatically",
    polishHint:
      "Removes fillers like “um” and repeated words, so sentences read smoothly. Off, you get exactly what you said.",
    layout: "Smart layout",
    layoutHint:
      "Splits longer dictations into paragraphs and turns points into lists, without changing a word.",
    micPlaying: "Playing back…",
    micSilent:
      "Nothing was heard. Check that this microphone is connected and not muted.",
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
    accessibilityTitle: "Quillowind cannot paste yet",
    accessibilityBody:
      "Pasting into another app means simulating a keystroke, which this computer does not allow Quillowind to do yet. Check that the desktop lets applications send keystrokes, then restart Quillowind. Until then, what you say is copied to the clipboard instead.",
    askPermission: "Ask for permission",
    grantToast:
      "Let Quillowind send keystrokes on this computer, then restart it.",
  },
  {
    title: "设置",
    dictation: "语音输入",
    shortcut: "快捷键",
    shortcutHintWindows: "可以设为组合键，也可以设为单个键：右 Ctrl 或右 Alt",
    shortcutTaken: "澜笺无法注册这个快捷键，可能已被其他 App 占用，按下不会有反应。请换一个。",
    allShortcuts: "快捷键一览",
    allShortcutsHint: "随时按 {keys} 查看",
    viewShortcuts: "查看",
    activation: "触发方式",
    activationToggle: "按一下开始，再按一下结束",
    activationHold: "按住说话",
    cancelKey: "取消键",
    cancelKeyHint: "仅在录音时生效",
    microphone: "麦克风",
    systemDefault: "系统默认",
    micCheck: "测试麦克风",
    micStop: "停止",
    polish: "自动润色",
    polishHint:
      "去掉“嗯”“啊”等语气词和重复的话，让句子更通顺。关闭后按原话输出。",
    layout: "智能排版",
    layoutHint: "较长的语音输入会自动分段，要点整理成列表，不改动任何文字。",
    micPlaying: "正在回放…",
    micSilent: "没有听到声音，请检查这个麦克风是否已连接、是否被静音。",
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
    accessibilityTitle: "澜笺暂时无法粘贴文字",
    accessibilityBody:
      "把文字粘贴到其他 App 需要模拟按键，这台电脑暂时不允许澜笺这样做。请确认桌面环境允许应用发送按键，然后重新启动澜笺。在此之前，识别结果会复制到剪贴板。",
    askPermission: "去授权",
    grantToast: "请在这台电脑上允许澜笺发送按键，然后重新启动澜笺",
  },
);
