import { section } from "./section";

// The quick actions palette. The hint bar signs with `brand`, and the
// full-text dialog names its Esc key with `close`.
export const quick = section(
  {
    title: "Quick actions",
    placeholder: "Search History, or go to",
    searchHistory: "Search History",
    searchFor: (query: string) => `Search History for “${query}”`,
    shortcuts: "Keyboard shortcuts",
    changeShortcut: "Change the shortcut",
    toDark: "Switch to dark mode",
    toLight: "Switch to light mode",
    groupSearch: "Search",
    groupGo: "Go to",
    groupActions: "Actions",
    select: "Select",
    open: "Open",
    close: "Close",
    brand: "Quillowind",
  },
  {
    title: "快捷操作",
    placeholder: "搜索历史，或跳转到",
    searchHistory: "搜索历史",
    searchFor: (query: string) => `在历史中搜索“${query}”`,
    shortcuts: "快捷键一览",
    changeShortcut: "更改快捷键",
    toDark: "切换到深色模式",
    toLight: "切换到浅色模式",
    groupSearch: "搜索",
    groupGo: "前往",
    groupActions: "操作",
    select: "选择",
    open: "打开",
    close: "关闭",
    brand: "澜笺",
  },
);
