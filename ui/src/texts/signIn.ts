import { section } from "./section";

// The sign-in dialog and its code form. Word counts arrive formatted.
export const signIn = section(
  {
    welcome: "Welcome to Quillowind",
    perk: (words: string) => `Sign in and get ${words} free every month.`,
    perkPlain: "Sign in and get free words every month.",
    phone: "Mobile number",
    email: "Email address",
    usePhone: "Mobile",
    useEmail: "Email",
    code: "Code",
    getCode: "Get code",
    sending: "Sending…",
    countdown: (seconds: number) => `${seconds}s`,
    submit: "Sign in",
    agree: {
      before: "I have read and agree to the ",
      terms: "Terms of Service",
      and: " and ",
      privacy: "Privacy Policy",
    },
    tickFirst: "Please read and tick to agree first",
    done: "Signed in.",
  },
  {
    welcome: "欢迎使用澜笺",
    perk: (words) => `登录即享每月 ${words}免费额度`,
    perkPlain: "登录即享每月免费额度",
    phone: "手机号",
    email: "邮箱地址",
    usePhone: "手机号",
    useEmail: "邮箱",
    code: "验证码",
    getCode: "获取验证码",
    sending: "发送中…",
    countdown: (seconds) => `${seconds} 秒`,
    submit: "登录",
    agree: {
      before: "我已阅读并同意",
      terms: "《用户协议》",
      and: "和",
      privacy: "《隐私政策》",
    },
    tickFirst: "请先阅读并勾选协议",
    done: "登录成功",
  },
);
