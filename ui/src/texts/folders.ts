import { section } from "./section";

// The categories sidebar. `moveTo` and `topLevel` are the menu's way to do
// what dragging a category does; the last three ask before a category that
// still holds something is deleted: a whole subtree never goes on one click.
export const folders = section(
  {
    heading: "Categories",
    new: "New category",
    none: "No categories yet.",
    pinned: "New takes go here",
    collapse: (name: string) => `Collapse ${name}`,
    expand: (name: string) => `Expand ${name}`,
    actions: (name: string) => `${name} actions`,
    saveHere: "Save new takes here",
    stopSavingHere: "Stop saving new takes here",
    moveTo: "Move to",
    topLevel: "Top level",
    deleteTitle: (name: string) => `Delete “${name}” and everything inside?`,
    // Names only what is there: a category may hold takes, categories or both.
    deleteBody: (takes: number, categories: number) => {
      const named = [
        takes === 0 ? "" : takes === 1 ? "1 take" : `${takes} takes`,
        categories === 0
          ? ""
          : categories === 1
            ? "1 category"
            : `${categories} categories`,
      ].filter((part) => part !== "");
      const one = named.length === 1 && takes + categories === 1;
      const recordings =
        takes === 0 ? "" : one ? " with its recording" : " with their recordings";
      return `${named.join(" and ")} inside ${one ? "is" : "are"} removed${recordings}. This can't be undone.`;
    },
    deleteConfirm: "Delete all",
  },
  {
    heading: "分类",
    new: "新分类",
    none: "还没有分类",
    pinned: "新记录默认存放在这里",
    collapse: (name: string) => `收起「${name}」`,
    expand: (name: string) => `展开「${name}」`,
    actions: (name: string) => `「${name}」的操作`,
    saveHere: "设为新记录的默认位置",
    stopSavingHere: "取消默认位置",
    moveTo: "移动到",
    topLevel: "顶层",
    deleteTitle: (name: string) => `删除「${name}」及其中全部内容？`,
    deleteBody: (takes: number, categories: number) =>
      "其中的" +
      [
        takes > 0 ? ` ${takes} 条记录` : "",
        categories > 0 ? ` ${categories} 个分类` : "",
      ]
        .filter((part) => part !== "")
        .join("和") +
      (takes > 0 ? "将连同录音一并删除，且无法恢复。" : "将一并删除，且无法恢复。"),
    deleteConfirm: "全部删除",
  },
);
