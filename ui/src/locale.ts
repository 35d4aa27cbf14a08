import type { Texts } from "./texts";
import type { Locale } from "./types";

/** The page's language from the browser's preferred languages, in order. */
export function detectLocale(languages: readonly string[]): Locale {
  for (const name of languages) {
    const lower = name.toLowerCase();
    if (lower.startsWith("zh")) return "zh";
    if (lower.startsWith("en")) return "en";
  }
  return "en";
}

/** The browser's own languages (its single language when it has no list). */
export function browserLanguages(): readonly string[] {
  const list = navigator.languages;
  if (list && list.length > 0) return list;
  return navigator.language ? [navigator.language] : [];
}

/** A language setting ("system", "zh", "en", or anything) made concrete. */
export function resolveLocale(setting: string, system: Locale): Locale {
  return setting === "zh" || setting === "en" ? setting : system;
}

/** The form used for the document's lang and for dates and numbers. */
export function documentLocale(locale: Locale): "zh-CN" | "en" {
  return locale === "zh" ? "zh-CN" : "en";
}

const TEN_THOUSAND = 10_000;

export function formatWords(count: number, locale: Locale): string {
  if (locale === "zh") {
    // Round ten-thousands read naturally in 万; anything else stays exact.
    if (count >= TEN_THOUSAND && count % TEN_THOUSAND === 0) {
      return `${count / TEN_THOUSAND} 万字`;
    }
    return `${count.toLocaleString("zh-CN")} 字`;
  }
  return `${count.toLocaleString("en")} ${count === 1 ? "word" : "words"}`;
}

/** An amount in fen as yuan, with no trailing zeros. */
export function formatPrice(fen: number, locale: Locale): string {
  const yuan = String(Math.round(fen) / 100);
  return locale === "zh" ? `${yuan} 元` : `¥${yuan}`;
}

/** A plan's display name: ours when we have one, else the service's. */
export function planName(texts: Texts, id: string, name: string): string {
  const names: { readonly [id: string]: string | undefined } = texts.plan;
  return Object.hasOwn(names, id) ? (names[id] as string) : name;
}
