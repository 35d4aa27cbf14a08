import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import App from "./App";

function renderAt(hash: string) {
  window.location.hash = hash;
  return render(<App />);
}

describe("App", () => {
  afterEach(() => {
    cleanup();
    window.location.hash = "";
  });

  it.each(["", "#/", "#/history"])(
    "shows the product name in the main view (hash %j)",
    (hash) => {
      renderAt(hash);
      expect(
        screen.getByRole("heading", { level: 1, name: "Quillowind" }),
      ).toBeTruthy();
      expect(document.documentElement.classList.contains("overlay")).toBe(
        false,
      );
    },
  );

  it("renders nothing visible for the overlay and makes the document transparent", () => {
    const { container, unmount } = renderAt("#/overlay");
    expect(container.childElementCount).toBe(0);
    expect(container.textContent).toBe("");
    expect(document.body.textContent).toBe("");
    expect(document.documentElement.classList.contains("overlay")).toBe(true);

    unmount();
    expect(document.documentElement.classList.contains("overlay")).toBe(false);
  });
});
