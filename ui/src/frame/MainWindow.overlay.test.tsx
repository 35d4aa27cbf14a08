import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

// The shell injects the label before any of the page's scripts run.
vi.hoisted(() => {
  window.__QW_LABEL__ = "overlay";
});
vi.mock("../bridge", () => import("../test/fakeBridge"));

const { MainWindow } = await import("./MainWindow");
const { useAppStore } = await import("../store");
const { backend } = await import("../test/fakeBridge");

describe("MainWindow in the overlay window", () => {
  it("shows only the overlay view, yet loads and follows the status", async () => {
    const { container } = render(<MainWindow />);
    await vi.waitFor(() => expect(useAppStore.getState().ready).toBe(true));

    expect(screen.queryByRole("navigation")).toBeNull();
    expect(screen.queryByRole("heading")).toBeNull();
    expect(container.textContent).toBe("");
    expect(document.documentElement.classList.contains("overlay")).toBe(true);

    act(() => backend.emit("quillowind://status", { stage: "recording", message: null, code: null }));
    act(() => backend.emit("quillowind://level", 0.3));
    expect(useAppStore.getState()).toMatchObject({ status: { stage: "recording" }, level: 0.3 });
  });

  it("never reacts to the window's keys or to navigate events", async () => {
    render(<MainWindow />);
    await vi.waitFor(() => expect(useAppStore.getState().ready).toBe(true));
    expect(backend.listenerCount("quillowind://navigate")).toBe(0);

    const calls = backend.calls.length;
    let notPrevented = false;
    act(() => {
      notPrevented = fireEvent.keyDown(window, { ctrlKey: true, code: "KeyK", key: "k" });
      fireEvent.keyDown(window, { ctrlKey: true, code: "Slash", key: "/" });
      backend.emit("quillowind://navigate", "sign-in");
      backend.emit("quillowind://navigate", "plans");
    });
    expect(notPrevented).toBe(true);
    expect(useAppStore.getState()).toMatchObject({
      quickOpen: false,
      shortcutsOpen: false,
      signInOpen: false,
      plansOpen: false,
    });
    expect(backend.calls).toHaveLength(calls);
    expect(screen.queryByRole("navigation")).toBeNull();
  });
});
