import { section } from "./section";

// "On this computer" where other systems' texts name the maker's computer.
export const deleteAccount = section(
  {
    row: "Delete account",
    hint: "Removes your phone number, plan and usage. This cannot be undone.",
    title: "Delete your account?",
    body: "Your phone number, plan and usage are deleted and cannot be recovered. History on this computer is not affected.",
    planLoss: (plan: string, date: string) =>
      `What is left of ${plan} (until ${date}) is lost and not refunded.`,
    confirm: "Delete account",
    done: "Account deleted.",
  },
  {
    row: "注销账户",
    hint: "删除手机号、套餐和用量记录，且无法恢复",
    title: "注销账户？",
    body: "注销后，手机号、套餐和用量记录将被删除，且无法恢复。本机的历史记录不受影响。",
    planLoss: (plan, date) => `${plan}的剩余有效期（至 ${date}）将一并作废，不予退款。`,
    confirm: "注销账户",
    done: "账户已注销",
  },
);
