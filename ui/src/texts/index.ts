// The page's one bilingual text table. To add a section, write it with
// `section` in its own file and list it in `sections` below, in table order.
import type { Locale } from "../types";
import { account } from "./account";
import { accountMenu } from "./accountMenu";
import { app } from "./app";
import { calendar } from "./calendar";
import { common } from "./common";
import { deleteAccount } from "./deleteAccount";
import { expiry } from "./expiry";
import { identity } from "./identity";
import { folders } from "./folders";
import { history } from "./history";
import { plan } from "./plan";
import { plans } from "./plans";
import { quick } from "./quick";
import type { Section } from "./section";
import { service } from "./service";
import { settings } from "./settings";
import { shortcut } from "./shortcut";
import { shortcuts } from "./shortcuts";
import { signIn } from "./signIn";
import { stage } from "./stage";
import { start } from "./start";
import { upgradeCard } from "./upgradeCard";

const sections = {
  common,
  app,
  stage,
  start,
  shortcuts,
  quick,
  history,
  calendar,
  folders,
  shortcut,
  settings,
  service,
  signIn,
  upgradeCard,
  expiry,
  deleteAccount,
  accountMenu,
  account,
  identity,
  plan,
  plans,
} as const;

type Sections = typeof sections;

export type Texts = {
  readonly [K in keyof Sections]: Sections[K] extends Section<infer S>
    ? S
    : never;
};

function table(locale: Locale): Texts {
  return Object.fromEntries(
    Object.entries(sections).map(([name, both]) => [name, both[locale]]),
  ) as unknown as Texts;
}

export const texts: { readonly [L in Locale]: Texts } = {
  en: table("en"),
  zh: table("zh"),
};
