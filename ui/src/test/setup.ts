import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// Waiting for a condition (`findBy…`, `waitFor`, `vi.waitFor`) gives up after
// a second by default, which a busy machine needs for one render. The waits
// end as soon as the condition holds; the limit only bounds a real failure.
const WAIT_LIMIT_MS = 60_000;
configure({ asyncUtilTimeout: WAIT_LIMIT_MS });
const waitFor = vi.waitFor;
vi.waitFor = ((callback, options = {}) =>
  waitFor(callback, {
    timeout: WAIT_LIMIT_MS,
    ...(typeof options === "number" ? { timeout: options } : options),
  })) as typeof vi.waitFor;

// What jsdom lacks and the widget kit expects of a browser.
class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

if (!("ResizeObserver" in globalThis)) {
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver = NoResizeObserver;
}

// The widget kit's select captures the pointer and scrolls its chosen item
// into view, neither of which jsdom does.
for (const [name, stand] of [
  ["hasPointerCapture", () => false],
  ["setPointerCapture", () => {}],
  ["releasePointerCapture", () => {}],
  ["scrollIntoView", () => {}],
] as const) {
  if (!(name in Element.prototype)) {
    Object.defineProperty(Element.prototype, name, { value: stand, configurable: true });
  }
}

// jsdom has no drawing and complains about every canvas it is asked to draw
// on; views get no context, as a browser without canvas support would give.
// Tests that look at drawings put their own recording context in its place.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

// The test runner has no globals, so rendered trees are not removed by
// themselves between tests.
afterEach(cleanup);
