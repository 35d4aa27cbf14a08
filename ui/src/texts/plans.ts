import { section } from "./section";

type Cycle = "monthly" | "yearly";

// The plans dialog and the payment view. Prices, counts and dates arrive
// formatted; {new} and {old} are plan names.
export const plans = section(
  {
    title: "Plans",
    description: "Paid once. No automatic renewal.",
    rulesLabel: "How plans work",
    rules: [
      "Words reset every month on the day your plan started; words left over do not carry into the next month.",
      "Buying the plan you are on extends it.",
      "Upgrading starts today: what is left of your plan is taken off the price, counted by whichever is smaller — the days left or the words left.",
      "Downgrading starts when your current plan ends.",
    ],
    topupRulesLabel: "About extra words",
    topupRules: ["Used automatically once your monthly words run out.", "Kept when you change plans."],
    monthly: "Monthly",
    yearly: "Yearly",
    yearlySave: (months: number) => `${months} ${months === 1 ? "month" : "months"} free`,
    perMonthShort: "/ month",
    perYearShort: "/ year",
    equivalentBefore: "",
    equivalentAfter: " a month",
    current: "Current",
    unlimitedWords: "Unlimited words",
    wordsAMonth: (words: string) => `${words} a month`,
    extraWords: "Extra words",
    perMonth: "per month",
    perYear: "per year",
    fewerPacks: "Fewer packs",
    morePacks: "More packs",
    pay: (price: string) => `Pay ${price}`,
    explainExtend: (plan: string, date: string, cycle: Cycle) =>
      `Adds ${cycle === "yearly" ? "a year" : "a month"} to ${plan}. It then runs until ${date}.`,
    extendNoWords: (date: string) =>
      `This month's words do not come back: they reset on ${date}. To keep going now, choose a bigger plan.`,
    explainUpgrade: (next: string, credit: string, old: string, amount: string) =>
      `${next} starts today. ${credit} left on ${old} is taken off, so you pay ${amount}.`,
    explainUpgradeNoCredit: (next: string, old: string) =>
      `${next} starts today and ${old} ends. Nothing is left on ${old} to take off.`,
    explainCovered: (old: string, next: string, date: string) =>
      `What is left on ${old} covers it, so there is nothing to pay. ${next} starts today and runs until ${date}.`,
    explainDowngrade: (next: string, old: string, date: string) =>
      `${next} starts when ${old} ends, on ${date}.`,
    switchCovered: "Switch plan",
    paid: "Paid",
    planActive: (plan: string) => `${plan} is active.`,
    wordsAdded: (words: string) => `${words} added.`,
    scanTitle: "Scan with Alipay",
    scanBody: (price: string) => `Open Alipay on your phone, tap Scan, and pay ${price}.`,
    orderPlan: (plan: string, cycle: Cycle) =>
      `${plan}, ${cycle === "yearly" ? "one year" : "one month"}`,
    orderTopup: (words: string) => `Extra words, ${words}`,
    waiting: "Waiting for payment…",
    closed: "This payment was closed. Go back to start again.",
    qrLabel: "Alipay payment code",
  },
  {
    title: "套餐",
    description: "一次性付款，不自动续费。",
    rulesLabel: "套餐说明",
    rules: [
      "每月额度按开通日重置，当月未用完的额度不累积到下月。",
      "续费同一套餐，有效期顺延。",
      "升级立即生效，原套餐的剩余价值可抵扣新套餐费用，按剩余天数与剩余字数中较少的一项折算。",
      "降级在当前套餐到期后生效。",
    ],
    topupRulesLabel: "加量包说明",
    topupRules: ["月额度用完后自动使用。", "更换套餐时保留。"],
    monthly: "月付",
    yearly: "年付",
    yearlySave: (months) => `送 ${months} 个月`,
    perMonthShort: "/ 月",
    perYearShort: "/ 年",
    equivalentBefore: "折合每月 ",
    equivalentAfter: "",
    current: "当前",
    unlimitedWords: "不限字数",
    wordsAMonth: (words) => `每月 ${words}`,
    extraWords: "加量包",
    perMonth: "每月",
    perYear: "每年",
    fewerPacks: "减少",
    morePacks: "增加",
    pay: (price) => `支付 ${price}`,
    explainExtend: (plan, date, cycle) =>
      `${plan}顺延${cycle === "yearly" ? "一年" : "一个月"}，有效期至 ${date}。`,
    extendNoWords: (date) => `本月额度不会恢复，${date} 重置。想马上继续用，请选择更高的套餐。`,
    explainUpgrade: (next, credit, old, amount) =>
      `${next}立即生效，${old}剩余价值抵扣 ${credit}，实付 ${amount}。`,
    explainUpgradeNoCredit: (next, old) => `${next}立即生效，${old}已无剩余价值可抵扣。`,
    explainCovered: (old, next, date) =>
      `${old}的剩余价值足以抵扣，无需付款。${next}立即生效，有效期至 ${date}。`,
    explainDowngrade: (next, old, date) => `${next}将在${old}到期后（${date}）生效。`,
    switchCovered: "确认更换",
    paid: "支付成功",
    planActive: (plan) => `${plan}已生效。`,
    wordsAdded: (words) => `已增加 ${words}。`,
    scanTitle: "支付宝扫码支付",
    scanBody: (price) => `打开支付宝“扫一扫”，扫描下方二维码支付 ${price}`,
    orderPlan: (plan, cycle) => `${plan}，${cycle === "yearly" ? "一年" : "一个月"}`,
    orderTopup: (words) => `加量包 ${words}`,
    waiting: "等待支付…",
    closed: "订单已关闭，请返回重新下单",
    qrLabel: "支付宝付款码",
  },
);
