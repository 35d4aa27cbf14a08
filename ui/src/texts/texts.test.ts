import { describe, expect, it } from "vitest";
import { texts } from ".";
import { section } from "./section";

type Kind = "text" | "lines" | "function" | "group" | "invalid";

function kindOf(entry: unknown): Kind {
  if (typeof entry === "string") return "text";
  if (Array.isArray(entry)) {
    return entry.every((line) => typeof line === "string") ? "lines" : "invalid";
  }
  if (typeof entry === "function") return "function";
  if (entry !== null && typeof entry === "object") return "group";
  return "invalid";
}

// Texts that are empty in one language by design: the words that frame a
// monthly equivalent sit before the price in Chinese and after it in English.
const MAY_BE_EMPTY = new Set(["plans.equivalentBefore", "plans.equivalentAfter"]);

// Every way two versions of a table can disagree, as readable paths.
function differences(en: unknown, zh: unknown, path = ""): string[] {
  const here = path || "(table)";
  const kinds = [kindOf(en), kindOf(zh)];
  if (kinds.includes("invalid")) return [`${here}: not a valid entry`];
  if (kinds[0] !== kinds[1]) return [`${here}: ${kinds[0]} in English, ${kinds[1]} in Chinese`];
  switch (kinds[0]) {
    case "text":
      if (MAY_BE_EMPTY.has(path)) return en === "" && zh === "" ? [`${here}: empty`] : [];
      return en === "" || zh === "" ? [`${here}: empty`] : [];
    case "lines":
      return (en as string[]).length === 0 || (zh as string[]).length === 0
        ? [`${here}: no lines`]
        : [];
    case "function": {
      const [a, b] = [(en as () => string).length, (zh as () => string).length];
      return a === b ? [] : [`${here}: ${a} parameters in English, ${b} in Chinese`];
    }
    default: {
      const enKeys = Object.keys(en as object);
      const zhKeys = Object.keys(zh as object);
      if (enKeys.join() !== zhKeys.join()) {
        return [`${here}: keys ${enKeys.join(",")} in English, ${zhKeys.join(",")} in Chinese`];
      }
      return enKeys.flatMap((key) =>
        differences(
          (en as Record<string, unknown>)[key],
          (zh as Record<string, unknown>)[key],
          path ? `${path}.${key}` : key,
        ),
      );
    }
  }
}

// Every text a table holds, with the texts computed entries make.
function allTexts(entry: unknown): string[] {
  switch (kindOf(entry)) {
    case "text":
      return [entry as string];
    case "lines":
      return entry as string[];
    case "function": {
      const fn = entry as (...args: unknown[]) => string;
      return [fn(...Array.from({ length: fn.length }, (_, i) => i + 2))];
    }
    case "group":
      return Object.values(entry as object).flatMap(allTexts);
    default:
      return [];
  }
}

describe("the text tables", () => {
  it("hold the same keys in the same order, with the same kinds and parameters", () => {
    expect(differences(texts.en, texts.zh)).toEqual([]);
  });

  it("name the product in each table's own language", () => {
    const english = allTexts(texts.en);
    const chinese = allTexts(texts.zh);
    expect(english.filter((text) => text.includes("澜笺"))).toEqual([]);
    expect(chinese.filter((text) => text.includes("Quillowind"))).toEqual([]);
    expect(english).toContain("Quillowind could not start");
    expect(chinese).toContain("澜笺启动失败");
  });

  it("start with the shared sections", () => {
    expect(Object.keys(texts.en).slice(0, 2)).toEqual(["common", "app"]);
    expect(Object.keys(texts.en.common)).toHaveLength(18);
    expect(Object.keys(texts.en.app)).toHaveLength(5);
  });
});

describe("the parity check", () => {
  it.each([
    [
      "a missing key",
      { a: "A", b: "B" },
      { a: "甲" },
      ["(table): keys a,b in English, a in Chinese"],
    ],
    ["keys in another order", { a: "A", b: "B" }, { b: "乙", a: "甲" }, ["(table): keys a,b in English, b,a in Chinese"]],
    ["another kind", { g: { x: "X" } }, { g: { x: ["一"] } }, ["g.x: text in English, lines in Chinese"]],
    [
      "a parameter less",
      { g: { f: (n: number, m: number) => `${n}${m}` } },
      { g: { f: (n: number) => `${n}` } },
      ["g.f: 2 parameters in English, 1 in Chinese"],
    ],
    ["an empty text", { a: "A" }, { a: "" }, ["a: empty"]],
    ["a list of no lines", { l: ["one"] }, { l: [] }, ["l: no lines"]],
  ])("finds %s", (_, en, zh, found) => {
    expect(differences(en, zh)).toEqual(found);
  });
});

describe("section", () => {
  it("keeps both versions, computed entries included", () => {
    const words = section(
      { count: (n: number) => `${n} words`, lines: ["a", "b"] },
      { count: (n) => `${n} 字`, lines: ["甲"] },
    );
    expect(words.en.count(3)).toBe("3 words");
    expect(words.zh.count(3)).toBe("3 字");
    expect(differences(words.en, words.zh)).toEqual([]);
  });

  it("refuses at compile time a Chinese version that differs", () => {
    // Each of these fails the type check (the build runs it); here the
    // parity check must catch the same faults at run time.
    const broken = [
      // @ts-expect-error a key is missing
      section({ a: "A", b: "B" }, { a: "甲" }),
      // @ts-expect-error a key too many
      section({ a: "A" }, { a: "甲", b: "乙" }),
      // @ts-expect-error a text where lines belong
      section({ l: ["one"] }, { l: "一" }),
      // @ts-expect-error a nested key is missing
      section({ g: { x: "X", y: "Y" } }, { g: { x: "甲" } }),
      // @ts-expect-error a computed entry that ignores a parameter
      section({ f: (n: number) => `${n}` }, { f: () => "" }),
    ];
    for (const { en, zh } of broken) expect(differences(en, zh)).not.toEqual([]);
    // Only the compiler sees parameter types.
    // @ts-expect-error a parameter of another type
    section({ f: (n: number) => `${n}` }, { f: (n: string) => n });
  });
});
