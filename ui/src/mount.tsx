// Starts a window's page.
import { StrictMode, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { pageReady } from "./bridge";

/**
 * Renders `page` into #root synchronously, so that the first commit, with the
 * effects that register listeners, is done before the page tells the back end
 * it is ready and the back end releases the events it held for it.
 */
export function mountPage(page: ReactNode): void {
  const container = document.getElementById("root");
  if (!container) throw new Error("the page has no #root element");
  const root = createRoot(container);
  flushSync(() => root.render(<StrictMode>{page}</StrictMode>));
  pageReady().catch((error: unknown) => {
    console.error("could not announce that the page is ready:", error);
  });
}
