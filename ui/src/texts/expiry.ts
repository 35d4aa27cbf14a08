import { section } from "./section";

export const expiry = section(
  {
    soon: (plan: string, date: string) => `${plan} ends on ${date}.`,
    toast: (plan: string, days: number) =>
      days < 1
        ? `${plan} ends today. Renew to keep your monthly words.`
        : `${plan} ends in ${days} ${days === 1 ? "day" : "days"}. Renew to keep your monthly words.`,
    renew: "Renew",
  },
  {
    soon: (plan, date) => `${plan}将于 ${date} 到期`,
    toast: (plan, days) =>
      days < 1 ? `${plan}今天到期，记得及时续费` : `${plan}还有 ${days} 天到期，记得及时续费`,
    renew: "续费",
  },
);
