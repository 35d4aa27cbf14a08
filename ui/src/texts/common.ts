import { section } from "./section";

export const common = section(
  {
    cancel: "Cancel",
    close: "Close",
    save: "Save",
    saving: "Saving…",
    edit: "Edit",
    delete: "Delete",
    rename: "Rename",
    copyText: "Copy text",
    clear: "Clear",
    back: "Back",
    done: "Done",
    tryAgain: "Try again",
    checking: "Checking…",
    somethingWrong: "Something went wrong.",
    showMore: "Show more",
    showLess: "Show less",
    cutByProvider:
      "The provider sent far more text than this recording could hold; only the beginning was kept.",
    cutByLocalServer:
      "The server on this computer sent far more text than this recording could hold; only the beginning was kept.",
  },
  {
    cancel: "取消",
    close: "关闭",
    save: "保存",
    saving: "正在保存…",
    edit: "编辑",
    delete: "删除",
    rename: "重命名",
    copyText: "复制文字",
    clear: "清除",
    back: "返回",
    done: "完成",
    tryAgain: "重试",
    checking: "正在检查…",
    somethingWrong: "出了点问题",
    showMore: "显示更多",
    showLess: "收起",
    cutByProvider: "服务返回的文字远超这段录音能说出的长度，只保留了开头部分",
    cutByLocalServer:
      "本机的识别服务器返回的文字远超这段录音能说出的长度，只保留了开头部分",
  },
);
