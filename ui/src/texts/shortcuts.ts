import { section } from "./section";

// The shortcuts dialog; the start page's keyboard button borrows its title.
export const shortcuts = section(
  {
    title: "Keyboard shortcuts",
    dictation: "Dictation",
    startStop: "Start and stop",
    hold: "Hold to talk",
    cancel: "Cancel",
    window: "Window",
    home: "Home",
    history: "History",
    settings: "Settings",
    or: "or",
    quick: "Quick actions",
    list: "This list",
    editing: "Editing in History",
    save: "Save",
    discard: "Discard",
  },
  {
    title: "快捷键",
    dictation: "语音输入",
    startStop: "开始 / 结束",
    hold: "按住说话",
    cancel: "取消",
    window: "窗口",
    home: "首页",
    history: "历史",
    settings: "设置",
    or: "或",
    quick: "快捷操作",
    list: "快捷键一览",
    editing: "编辑历史记录",
    save: "保存修改",
    discard: "取消修改",
  },
);
