// Facts about where the page runs, read once when the page loads.

/** The page runs on Linux, where shortcuts are captioned with Ctrl. */
export const MOD_KEY = "Ctrl";

export const VIEWS = ["start", "history", "settings"] as const;
export type View = (typeof VIEWS)[number];

export function isView(value: unknown): value is View {
  return (VIEWS as readonly unknown[]).includes(value);
}
