// Starts a window's page.
import { StrictMode, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { pageReady } from "./bridge";

/**
 * Marks the page as still while its window is hidden, and keeps the mark in
 * step with the window. A hidden window's page is never drawn, so WebKit never
 * runs the transitions and animations that a class change starts there, and
 * never lets them go either: the main window, closed to the tray all day,
 * would keep those of every dictation's status change. A still page starts
 * none (theme.css); a page shown again simply shows where things stand.
 * Returns the function that stops following.
 */
export function followVisibility(): () => void {
  const apply = () =>
    document.documentElement.toggleAttribute(
      "data-still",
      document.visibilityState === "hidden",
    );
  apply();
  document.addEventListener("visibilitychange", apply);
  return () => document.removeEventListener("visibilitychange", apply);
}

/**
 * Renders `page` into #root synchronously, so that the first commit, with the
 * effects that register listeners, is done before the page tells the back end
 * it is ready and the back end releases the events it held for it.
 */
export function mountPage(page: ReactNode): void {
  const container = document.getElementById("root");
  if (!container) throw new Error("the page has no #root element");
  followVisibility();
  const root = createRoot(container);
  flushSync(() => root.render(<StrictMode>{page}</StrictMode>));
  pageReady().catch((error: unknown) => {
    console.error("could not announce that the page is ready:", error);
  });
}
