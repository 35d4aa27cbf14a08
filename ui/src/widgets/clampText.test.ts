import { describe, expect, it } from "vitest";
import { clampText } from "./clampText";

describe("clampText", () => {
  const emoji = "😀"; // two UTF-16 units
  it.each([
    ["short text whole", "hello", 10, 5, "hello", false],
    ["exactly at the limit", "hello", 5, 5, "hello", false],
    ["cut by characters", "hello world", 5, 5, "hello", true],
    ["Chinese by characters", "语言识别测试", 4, 5, "语言识别", true],
    ["never half an emoji", `ab${emoji}c`, 3, 5, "ab", true],
    ["a whole emoji that fits", `ab${emoji}c`, 4, 5, `ab${emoji}`, true],
    ["cut by lines, before the break", "a\nb\nc\nd", 100, 2, "a\nb", true],
    ["lines of CR LF", "a\r\nb\r\nc", 100, 2, "a\r\nb", true],
    ["only line breaks", "\n".repeat(100_000), 2_000, 40, "\n".repeat(39), true],
    ["two lines allowed, two given", "a\nb", 100, 2, "a\nb", false],
    ["the first limit reached wins", "abc\ndef\nghi", 5, 2, "abc\nd", true],
  ])("%s", (_name, text, chars, lines, head, cut) => {
    expect(clampText(text, chars, lines)).toEqual({ head, cut });
  });
});
