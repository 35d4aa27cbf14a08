/// <reference types="node" />
import { act, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { setDocumentLanguage, setTheme, themePreference, useTheme } from "./theme";

// A system dark-mode switch the test can flip, as the desktop would.
const system = (() => {
  let dark = false;
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  window.matchMedia = ((media: string) => {
    expect(media).toBe("(prefers-color-scheme: dark)");
    return query;
  }) as unknown as typeof window.matchMedia;
  return {
    setDark(value: boolean) {
      dark = value;
      listeners.forEach((listener) => listener());
    },
  };
})();

const root = document.documentElement;
const isDark = () => root.classList.contains("dark");

afterEach(() => {
  system.setDark(false);
  setTheme("system");
});

describe("setTheme", () => {
  it.each([
    ["light", false, false, "light"],
    ["light", true, false, "light"],
    ["dark", false, true, "dark"],
    ["system", false, false, "light"],
    ["system", true, true, "dark"],
    ["sepia", true, true, "dark"],
  ])("the preference %s with a dark system %s gives dark %s", (preference, systemDark, dark, scheme) => {
    system.setDark(systemDark);
    setTheme(preference);
    expect(isDark()).toBe(dark);
    expect(root.style.colorScheme).toBe(scheme);
  });

  it("follows the system's dark mode at once while the preference is system", () => {
    setTheme("system");
    expect(isDark()).toBe(false);
    system.setDark(true);
    expect(isDark()).toBe(true);
    system.setDark(false);
    expect(isDark()).toBe(false);
  });

  it("ignores the system's dark mode while the preference is light or dark", () => {
    setTheme("light");
    system.setDark(true);
    expect(isDark()).toBe(false);
    setTheme("dark");
    system.setDark(false);
    expect(isDark()).toBe(true);
    expect(themePreference()).toBe("dark");
  });
});

describe("useTheme", () => {
  function Shown() {
    return <p>{useTheme()}</p>;
  }

  it("re-renders with the effective theme whenever it changes", () => {
    setTheme("light");
    render(<Shown />);
    expect(screen.getByText("light")).toBeTruthy();
    act(() => setTheme("dark"));
    expect(screen.getByText("dark")).toBeTruthy();
    act(() => setTheme("system"));
    expect(screen.getByText("light")).toBeTruthy();
    act(() => system.setDark(true));
    expect(screen.getByText("dark")).toBeTruthy();
  });
});

describe("setDocumentLanguage", () => {
  it.each([
    ["zh", "zh-CN"],
    ["en", "en"],
  ] as const)("%s sets lang %s", (locale, lang) => {
    setDocumentLanguage(locale);
    expect(root.lang).toBe(lang);
  });

  it("titles the main window's page in its language, and leaves the overlay's title", () => {
    setDocumentLanguage("zh");
    expect(document.title).toBe("澜笺");
    setDocumentLanguage("en");
    expect(document.title).toBe("Quillowind");
    document.title = "Quillowind overlay";
    root.classList.add("overlay");
    try {
      setDocumentLanguage("zh");
      expect(document.title).toBe("Quillowind overlay");
    } finally {
      root.classList.remove("overlay");
    }
  });
});

describe("the page's type", () => {
  // The style sheets as written: the tests' page loads no CSS.
  const here = fileURLToPath(import.meta.url);
  const themeCss = readFileSync(join(dirname(here), "theme.css"), "utf8");
  const notoSansScCss = readFileSync(
    createRequire(here).resolve("@fontsource-variable/noto-sans-sc/index.css"),
    "utf8",
  );
  // The families a stack of theme.css names, in order, without quotes.
  const stack = (variable: string) =>
    themeCss
      .match(new RegExp(`${variable}:([^;]*);`))![1]
      .split(",")
      .map((family) => family.trim().replace(/^"(.*)"$/, "$1"));
  // The family the bundled Chinese face declares for itself.
  const bundledChinese = [
    ...new Set(
      [...notoSansScCss.matchAll(/font-family:\s*'([^']+)'/g)].map(
        (match) => match[1],
      ),
    ),
  ];

  it("draws Chinese with the bundled face, right after the Latin one, in both stacks", () => {
    expect(bundledChinese).toHaveLength(1);
    const sans = stack("--font-sans");
    const mono = stack("--font-mono");
    expect(sans.indexOf(bundledChinese[0])).toBe(
      sans.indexOf("Instrument Sans Variable") + 1,
    );
    expect(mono.indexOf(bundledChinese[0])).toBe(
      mono.indexOf("IBM Plex Mono") + 1,
    );
    // The small monospaced type (a take's time, length and category) falls
    // back to the very faces the rest of the page uses for Chinese.
    const chinese = (families: string[], latin: string) =>
      families.slice(families.indexOf(latin) + 1, -1);
    expect(chinese(mono, "IBM Plex Mono")).toEqual(
      chinese(sans, "Instrument Sans Variable"),
    );
  });
});
