// The page-wide appearance: the theme preference and the document language.
// One per page, shared by every view.
import { useSyncExternalStore } from "react";
import { documentLocale, resolveLocale } from "./locale";
import type { AppSettings, Locale, ThemePreference } from "./types";

export type EffectiveTheme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

let preference: ThemePreference = "system";
let effective: EffectiveTheme = "light";
const subscribers = new Set<() => void>();
let systemQuery: MediaQueryList | null | undefined;

// Looked up on first use, and followed from then on: the system's dark mode
// may change while the page is open.
function darkQuery(): MediaQueryList | null {
  if (systemQuery === undefined) {
    systemQuery =
      typeof window.matchMedia === "function"
        ? window.matchMedia(DARK_QUERY)
        : null;
    systemQuery?.addEventListener("change", () => {
      if (preference === "system") applyTheme();
    });
  }
  return systemQuery;
}

function applyTheme(): void {
  const systemDark = darkQuery()?.matches ?? false;
  effective =
    preference === "system" ? (systemDark ? "dark" : "light") : preference;
  const root = document.documentElement;
  root.classList.toggle("dark", effective === "dark");
  root.style.colorScheme = effective;
  for (const notify of [...subscribers]) notify();
}

function asPreference(value: string): ThemePreference {
  return value === "light" || value === "dark" ? value : "system";
}

/** Stores the preference and applies it at once. Unknown texts mean "system". */
export function setTheme(value: string): void {
  preference = asPreference(value);
  applyTheme();
}

export function themePreference(): ThemePreference {
  return preference;
}

export function effectiveTheme(): EffectiveTheme {
  return effective;
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

/** The effective theme, re-rendering the view whenever it changes. */
export function useTheme(): EffectiveTheme {
  return useSyncExternalStore(subscribe, effectiveTheme);
}

// The main window's name in each language, as the back end titles the window.
const TITLES: Record<Locale, string> = { en: "Quillowind", zh: "澜笺" };

export function setDocumentLanguage(locale: Locale): void {
  document.documentElement.lang = documentLocale(locale);
  // The page's own title is what a screen reader and the driver read: it follows the language at
  // once, as the window's does. The overlay's page keeps its own.
  if (!document.documentElement.classList.contains("overlay")) {
    document.title = TITLES[locale];
  }
}

/**
 * Applies the settings' theme, and the language they resolve to on this
 * system, to the page. Returns that language.
 */
export function applyAppearance(
  settings: Pick<AppSettings, "theme" | "language">,
  system: Locale,
): Locale {
  setTheme(settings.theme);
  const locale = resolveLocale(settings.language, system);
  setDocumentLanguage(locale);
  return locale;
}
