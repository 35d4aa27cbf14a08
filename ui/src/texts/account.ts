import { section } from "./section";

// "On this computer" where other systems' texts name the maker's computer.
export const account = section(
  {
    section: "Account",
    signIn: "Sign in",
    signInHint: "Quillowind's built-in service needs an account.",
    upgrade: "Upgrade",
    manage: "Manage plan",
    signOut: "Sign out",
    signOutHint: "History on this computer stays.",
    signOutTitle: "Sign out?",
    signOutBody:
      "You will need to sign in again to use Quillowind's service. Your history on this computer stays.",
    wordsThisMonth: "Words this month",
    resets: (date: string) => `Resets ${date}.`,
    topup: (words: string) => `Plus ${words} from extra words.`,
    planUntil: (date: string) => `Plan runs until ${date}.`,
    nextPlan: (plan: string, date: string) => `Changes to ${plan} on ${date}.`,
    leftOf: (left: string, quota: string) => `${left} left of ${quota}`,
    unlimited: "unlimited",
  },
  {
    section: "账户",
    signIn: "登录",
    signInHint: "登录后即可使用澜笺的语音识别服务",
    upgrade: "升级",
    manage: "管理套餐",
    signOut: "退出登录",
    signOutHint: "本机的历史记录不受影响",
    signOutTitle: "退出登录？",
    signOutBody: "退出后需重新登录才能使用澜笺的语音识别服务。本机的历史记录不受影响。",
    wordsThisMonth: "本月字数",
    resets: (date) => `${date}重置。`,
    topup: (words) => `另有加量包 ${words}。`,
    planUntil: (date) => `套餐有效期至 ${date}。`,
    nextPlan: (plan, date) => `${date}起转为${plan}。`,
    leftOf: (left, quota) => `剩余 ${left} / ${quota}`,
    unlimited: "不限",
  },
);
