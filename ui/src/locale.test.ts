import { describe, expect, it } from "vitest";
import {
  detectLocale,
  documentLocale,
  formatPrice,
  formatWords,
  planName,
  resolveLocale,
} from "./locale";
import { texts } from "./texts";

describe("detectLocale", () => {
  it.each([
    [["fr-FR", "zh-TW"], "zh"],
    [["ZH-hans-CN"], "zh"],
    [["en-GB", "zh-CN"], "en"],
    [["de", "EN-us", "zh"], "en"],
    [["fr", "de"], "en"],
    [[], "en"],
  ] as const)("%j gives %s", (languages, locale) => {
    expect(detectLocale(languages)).toBe(locale);
  });
});

describe("resolveLocale", () => {
  it.each([
    ["zh", "en", "zh"],
    ["en", "zh", "en"],
    ["system", "zh", "zh"],
    ["system", "en", "en"],
    ["ZH", "en", "en"],
    ["", "zh", "zh"],
  ] as const)("the setting %j with the system in %s gives %s", (setting, system, locale) => {
    expect(resolveLocale(setting, system)).toBe(locale);
  });
});

describe("documentLocale", () => {
  it.each([
    ["zh", "zh-CN"],
    ["en", "en"],
  ] as const)("%s is written %s", (locale, written) => {
    expect(documentLocale(locale)).toBe(written);
  });
});

describe("formatWords", () => {
  it.each([
    [0, "0 字", "0 words"],
    [1, "1 字", "1 word"],
    [2, "2 字", "2 words"],
    [9_999, "9,999 字", "9,999 words"],
    [10_000, "1 万字", "10,000 words"],
    [12_345, "12,345 字", "12,345 words"],
    [15_000, "15,000 字", "15,000 words"],
    [30_000, "3 万字", "30,000 words"],
    [1_230_000, "123 万字", "1,230,000 words"],
  ])("%i words read %s and %s", (count, chinese, english) => {
    expect(formatWords(count, "zh")).toBe(chinese);
    expect(formatWords(count, "en")).toBe(english);
  });
});

describe("formatPrice", () => {
  it.each([
    [0, "0 元", "¥0"],
    [1, "0.01 元", "¥0.01"],
    [1_990, "19.9 元", "¥19.9"],
    [1_999, "19.99 元", "¥19.99"],
    [2_000, "20 元", "¥20"],
    [123_456, "1234.56 元", "¥1234.56"],
  ])("%i fen reads %s and %s", (fen, chinese, english) => {
    expect(formatPrice(fen, "zh")).toBe(chinese);
    expect(formatPrice(fen, "en")).toBe(english);
  });
});

describe("planName", () => {
  it.each([
    ["en", "pro", "Professional", "Pro"],
    ["zh", "pro", "Professional", "专业版"],
    ["zh", "free", "Free allowance", "免费版"],
    ["en", "team", "Team", "Team"],
    ["en", "toString", "Odd", "Odd"],
  ] as const)("in %s, the plan %s named %j shows %j", (locale, id, name, shown) => {
    expect(planName(texts[locale], id, name)).toBe(shown);
  });
});
