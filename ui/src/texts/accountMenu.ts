import { section } from "./section";

export const accountMenu = section(
  {
    label: "Account",
    left: (words: string, date: string) => `${words} left this month · resets ${date}`,
    unlimited: (date: string) => `Unlimited · plan runs until ${date}`,
    upgrade: "Upgrade plan",
    manage: "Manage plan",
    settings: "Account settings",
  },
  {
    label: "账户",
    left: (words, date) => `本月剩余 ${words} · ${date}重置`,
    unlimited: (date) => `不限字数 · 有效期至 ${date}`,
    upgrade: "升级套餐",
    manage: "管理套餐",
    settings: "账户设置",
  },
);
