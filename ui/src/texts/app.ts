import { section } from "./section";

export const app = section(
  {
    couldNotStart: "Quillowind could not start",
    views: "Views",
    start: "Start",
    history: "History",
    settings: "Settings",
  },
  {
    couldNotStart: "澜笺启动失败",
    views: "页面",
    start: "首页",
    history: "历史",
    settings: "设置",
  },
);
