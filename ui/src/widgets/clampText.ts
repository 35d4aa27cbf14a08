/** What of a long text is laid out, and whether anything was left out. */
export interface Clamped {
  head: string;
  cut: boolean;
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;

/**
 * The start of a text, at most `chars` UTF-16 units (never half a character
 * outside the Basic Multilingual Plane) and at most `lines` lines. Laying out
 * a megabyte of one word or of line breaks takes the page seconds; only the
 * part kept is looked at, so a long text costs no more than a short one.
 */
export function clampText(
  text: string,
  chars: number,
  lines: number,
): Clamped {
  let end = Math.min(text.length, chars);
  if (end < text.length && end > 0 && isHighSurrogate(text.charCodeAt(end - 1)))
    end -= 1;
  let breaks = 0;
  for (let at = text.indexOf("\n"); at !== -1 && at < end; ) {
    breaks += 1;
    if (breaks === lines) {
      end = text[at - 1] === "\r" ? at - 1 : at;
      break;
    }
    at = text.indexOf("\n", at + 1);
  }
  return { head: text.slice(0, end), cut: end < text.length };
}
