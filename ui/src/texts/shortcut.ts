import { section } from "./section";

// Shortcut capture and how a shortcut is shown. The capture's hint for the
// other desktop, whose modifier keys have other names, is left out: this page
// always takes the branch with Ctrl, Alt and Shift.
export const shortcut = section(
  {
    notSet: "not set",
    pressKeys: "Press keys…",
    holdModifierOther: "hold Ctrl, Alt or Shift",
    altGraphRefused: "left Alt, not AltGr",
    clear: "Clear shortcut",
    right: (key: string) => `Right ${key}`,
  },
  {
    notSet: "未设置",
    pressKeys: "请按下快捷键…",
    holdModifierOther: "需包含 Ctrl、Alt 或 Shift",
    altGraphRefused: "用左 Alt，勿用 AltGr",
    clear: "清除快捷键",
    right: (key: string) => `右 ${key}`,
  },
);
