// The page's one bilingual text table. To add a section, write it with
// `section` in its own file and list it in `sections` below, in table order.
import type { Locale } from "../types";
import { app } from "./app";
import { common } from "./common";
import { plan } from "./plan";
import { quick } from "./quick";
import type { Section } from "./section";
import { service } from "./service";
import { settings } from "./settings";
import { stage } from "./stage";
import { start } from "./start";

const sections = {
  common,
  app,
  stage,
  start,
  quick,
  settings,
  service,
  plan,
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
