import { section } from "./section";

// The start page's card. Counts and dates arrive formatted; the Chinese
// offers keep the count on the same line as 每月.
export const upgradeCard = section(
  {
    left: (left: string, quota: string) => `${left} of ${quota} left`,
    usedUp: (date: string) => `Used up · resets ${date}`,
    daysLeft: (days: number) =>
      days < 1 ? "Ends today" : `Ends in ${days} ${days === 1 ? "day" : "days"}`,
    offer: (plan: string, words: string) => `Upgrade to ${plan} · ${words} a month`,
    offerUnlimited: (plan: string) => `Upgrade to ${plan} · no word limit`,
    offerAny: "Upgrade for more words",
    credit: "What is left of your plan counts toward it",
    renew: "Renew to keep going without a break",
    renewDetail: (plan: string, words: string) => `${plan} · ${words} a month`,
    upgrade: "Upgrade",
  },
  {
    left: (left, quota) => `剩 ${left} / ${quota}`,
    usedUp: (date) => `已用完 · ${date}重置`,
    daysLeft: (days) => (days < 1 ? "今天到期" : `还有 ${days} 天到期`),
    offer: (plan, words) => `升级到${plan} · 每月\u00a0${words}`,
    offerUnlimited: (plan) => `升级到${plan} · 不限字数`,
    offerAny: "升级，获得更多字数",
    credit: "当前套餐剩余部分可抵扣",
    renew: "续费，不间断使用",
    renewDetail: (plan, words) => `${plan} · 每月\u00a0${words}`,
    upgrade: "升级",
  },
);
