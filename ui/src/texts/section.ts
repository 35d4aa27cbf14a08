// A section of the text table is written once per language. The English
// version fixes the shape; the Chinese one must have the same keys in the
// same nesting, the same kind of entry under each key and, for computed
// entries, the same parameters. The compiler refuses a section that does not.

type Computed = (...args: never[]) => string;

/** One entry: a text, a list of lines, a computed text or a nested group. */
export type Entry =
  | string
  | readonly string[]
  | Computed
  | { readonly [key: string]: Entry };

export type EntryTable = { readonly [key: string]: Entry };

/** The language-independent type of an entry (literal texts widened). */
export type Shape<T> = T extends string
  ? string
  : T extends readonly string[]
    ? readonly string[]
    : T extends (...args: infer A) => string
      ? (...args: A) => string
      : { readonly [K in keyof T]: Shape<T[K]> };

// Exact equality: plain assignability would let a Chinese function that
// ignores a parameter stand in for one that takes it.
type Same<A, B> =
  (<G>() => G extends A ? 1 : 2) extends <G>() => G extends B ? 1 : 2
    ? true
    : false;

interface Mismatch {
  readonly "the Chinese entries must match the English ones key for key and parameter for parameter": never;
}

export interface Section<S> {
  readonly en: S;
  readonly zh: S;
}

export function section<
  const En extends EntryTable,
  const Zh extends Shape<En>,
>(
  en: En,
  zh: Zh & (Same<Shape<En>, Shape<Zh>> extends true ? unknown : Mismatch),
): Section<Shape<En>> {
  return { en, zh } as unknown as Section<Shape<En>>;
}
