import { afterEach, describe, expect, it } from "vitest";
import { followVisibility } from "./mount";

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => state,
  });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("followVisibility", () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    stop = null;
    setVisibility("visible");
    document.documentElement.removeAttribute("data-still");
  });

  it("marks the page still exactly while its window is hidden", () => {
    setVisibility("hidden");
    stop = followVisibility();
    expect(document.documentElement.hasAttribute("data-still")).toBe(true);
    setVisibility("visible");
    expect(document.documentElement.hasAttribute("data-still")).toBe(false);
    setVisibility("hidden");
    expect(document.documentElement.hasAttribute("data-still")).toBe(true);
  });

  it("stops following when asked", () => {
    stop = followVisibility();
    stop();
    stop = null;
    setVisibility("hidden");
    expect(document.documentElement.hasAttribute("data-still")).toBe(false);
  });
});
