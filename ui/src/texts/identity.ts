import type { IdentityKind } from "../types";
import { section } from "./section";

export const identity = section(
  {
    phone: "Mobile number",
    email: "Email",
    none: "Not added",
    add: "Add",
    change: "Change",
    remove: "Remove",
    addTitle: (kind: IdentityKind) => (kind === "phone" ? "Add a mobile number" : "Add an email"),
    changeTitle: (kind: IdentityKind) =>
      kind === "phone" ? "Change mobile number" : "Change email",
    hint: "Once it is confirmed, you can sign in with it.",
    confirm: "Confirm",
    added: "Added.",
    changed: "Changed.",
    removeTitle: (kind: IdentityKind) =>
      kind === "phone" ? "Remove mobile number?" : "Remove email?",
    removeBody: (value: string) => `You will no longer be able to sign in with ${value}.`,
    removed: "Removed.",
  },
  {
    phone: "手机号",
    email: "邮箱",
    none: "未绑定",
    add: "绑定",
    change: "更换",
    remove: "解绑",
    addTitle: (kind) => (kind === "phone" ? "绑定手机号" : "绑定邮箱"),
    changeTitle: (kind) => (kind === "phone" ? "更换手机号" : "更换邮箱"),
    hint: "验证后即可用它登录",
    confirm: "确认",
    added: "已绑定",
    changed: "已更换",
    removeTitle: (kind) => (kind === "phone" ? "解绑手机号？" : "解绑邮箱？"),
    removeBody: (value) => `解绑后将不能再用 ${value} 登录。`,
    removed: "已解绑",
  },
);
