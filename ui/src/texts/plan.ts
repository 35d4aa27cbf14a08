import { section } from "./section";

export const plan = section(
  {
    free: "Free",
    basic: "Basic",
    standard: "Standard",
    pro: "Pro",
    unlimited: "Unlimited",
  },
  {
    free: "免费版",
    basic: "基础版",
    standard: "标准版",
    pro: "专业版",
    unlimited: "无限版",
  },
);
