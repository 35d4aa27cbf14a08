import { section } from "./section";

// The home page. Hearing the shortcut needs no permission on this system, so
// that prompt's texts are left out; typing into other windows needs the X
// server's keystroke extension, and the prompt for it names no other desktop's
// settings. The three after `buyWords` are for screen readers: what the page
// announces while a run records and after a copy, and the name of the box
// that scrolls the text.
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
    change: "Change",
    changeShortcut: "Change the shortcut",
    escToCancel: "Press Esc to cancel",
    tryHere: "Try it here",
    tryIt: "Try it",
    shortcutOptions: "Shortcut options",
    hideHelp: "Hide the shortcut help",
    showHelp: "Show the shortcut help",
    stop: "Stop",
    transcribing: "Transcribing",
    noShortcut: "no shortcut set",
    shortcutRefused:
      "Quillowind could not register {keys}: another app may be using it, so pressing it does nothing.",
    chooseAnother: "Choose another in Settings",
    settings: "Settings",
    recordingSaved: "Recording saved",
    accessibility:
      "Allow Quillowind to type into other apps, or it copies to the clipboard instead.",
    allow: "Allow",
    accessibilityToast:
      "Let Quillowind send keystrokes on this computer, then restart Quillowind.",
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
    change: "更改",
    changeShortcut: "更改快捷键",
    escToCancel: "按 Esc 取消",
    tryHere: "在这里试试",
    tryIt: "再试一次",
    shortcutOptions: "快捷键选项",
    hideHelp: "收起快捷键说明",
    showHelp: "展开快捷键说明",
    stop: "停止",
    transcribing: "正在识别",
    noShortcut: "未设置快捷键",
    shortcutRefused: "澜笺无法注册 {keys}，可能已被其他 App 占用，按下不会有反应。",
    chooseAnother: "在设置中更换",
    settings: "设置",
    recordingSaved: "录音已保存",
    accessibility: "允许澜笺在其他 App 中输入文字，否则只能复制到剪贴板",
    allow: "允许",
    accessibilityToast: "请在这台电脑上允许澜笺发送按键，然后重新启动澜笺",
    buyWords: "升级套餐",
    showAll: "查看全文",
    recording: "正在录音",
    result: "识别的文字",
    copied: "已复制",
  },
);
