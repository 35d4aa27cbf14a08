import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { setTheme } from "../theme";
import { Button } from "./Button";
import { HintBar } from "./HintBar";
import { IconButton } from "./IconButton";
import { KeyCaps, withKeys } from "./KeyCaps";
import { LiveRegion, useAnnouncer } from "./LiveRegion";
import { Switch } from "./Switch";
import { Toaster } from "./Toaster";
import { InfoTip, Tooltip } from "./Tooltip";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => {
  useAppStore.setState(initialData());
});

describe("KeyCaps", () => {
  it("draws one cap per key, joined by +", () => {
    const { container } = render(<KeyCaps keys={["Ctrl", "Alt", "Space"]} />);
    expect([...container.querySelectorAll("kbd")].map((cap) => cap.textContent)).toEqual([
      "Ctrl",
      "Alt",
      "Space",
    ]);
    expect(container.textContent).toBe("Ctrl+Alt+Space");
  });

  it.each(["↑", "↓", "←", "→", "↩"])("draws %s as an icon named after it", (label) => {
    const { container } = render(<KeyCaps keys={["Ctrl", label]} />);
    const icon = screen.getByRole("img", { name: label });
    expect(icon.tagName.toLowerCase()).toBe("svg");
    expect(container.textContent).toBe("Ctrl+");
  });

  it("sets large caps in the larger text", () => {
    const { container } = render(<KeyCaps keys={["Esc"]} size="large" />);
    expect(container.querySelector("kbd")!.className).toContain("text-[11.5px]");
  });
});

describe("withKeys", () => {
  it("puts the caps where the text says {keys}", () => {
    const { container } = render(<p>{withKeys("Press {keys} to start", ["Ctrl", "Space"])}</p>);
    expect(container.textContent).toBe("Press Ctrl+Space to start");
    expect(container.querySelectorAll("kbd")).toHaveLength(2);
  });

  it("puts the placeholder there when there are no keys", () => {
    const { container } = render(<p>{withKeys("Press {keys} to start", [], "no shortcut")}</p>);
    expect(container.textContent).toBe("Press no shortcut to start");
    expect(container.querySelector("span.machine")!.textContent).toBe("no shortcut");
    expect(container.querySelector("kbd")).toBeNull();
  });

  it("leaves a text without {keys} as it is", () => {
    expect(withKeys("Nothing to press", ["Ctrl"])).toBe("Nothing to press");
  });
});

describe("HintBar", () => {
  it("lists each hint with its keys and signs with the brand in the page's language", () => {
    const hints = [
      { keys: ["↩"], label: "open" },
      { keys: ["Esc"], label: "close" },
    ];
    const { container } = render(<HintBar hints={hints} />);
    expect(screen.getByRole("img", { name: "↩" })).toBeTruthy();
    expect(container.textContent).toBe("openEsccloseQuillowind");
    act(() => useAppStore.setState({ locale: "zh" }));
    expect(container.textContent).toBe("openEscclose澜笺");
  });
});

describe("Button", () => {
  it("is a plain button that does nothing while disabled", () => {
    const clicked = vi.fn();
    const { rerender } = render(<Button onClick={clicked}>Save</Button>);
    const button = screen.getByRole("button", { name: "Save" });
    expect(button.getAttribute("type")).toBe("button");
    fireEvent.click(button);
    expect(clicked).toHaveBeenCalledTimes(1);
    rerender(
      <Button onClick={clicked} disabled variant="destructive" size="sm">
        Save
      </Button>,
    );
    fireEvent.click(button);
    expect(clicked).toHaveBeenCalledTimes(1);
    expect(button.className).toContain("disabled:opacity-50");
    expect(button.dataset).toMatchObject({ variant: "destructive", size: "sm" });
  });
});

describe("Switch", () => {
  it("reports its new state, and none while disabled", () => {
    const changed = vi.fn();
    const { rerender } = render(<Switch aria-label="Polish" checked={false} onCheckedChange={changed} />);
    const control = screen.getByRole("switch", { name: "Polish" });
    expect(control.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(control);
    expect(changed).toHaveBeenCalledWith(true);
    rerender(<Switch aria-label="Polish" checked onCheckedChange={changed} disabled />);
    expect(control.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(control);
    expect(changed).toHaveBeenCalledTimes(1);
  });
});

describe("tooltips", () => {
  it("shows a tooltip's label as soon as its trigger has the focus", async () => {
    render(
      <Tooltip content="History">
        <button type="button">H</button>
      </Tooltip>,
    );
    fireEvent.focus(screen.getByRole("button", { name: "H" }));
    expect((await screen.findByRole("tooltip")).textContent).toBe("History");
  });

  it("InfoTip is a named button whose tooltip lists the lines", async () => {
    render(<InfoTip label="How to read this" lines={["Darker is more", "Empty is none"]} />);
    fireEvent.focus(screen.getByRole("button", { name: "How to read this" }));
    await screen.findByRole("tooltip");
    const lists = screen.getAllByRole("list");
    expect(within(lists[0]).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "Darker is more",
      "Empty is none",
    ]);
  });
});

describe("IconButton", () => {
  it("is named by its label, shows it as its tooltip, and passes clicks on", async () => {
    const clicked = vi.fn();
    render(
      <IconButton
        label="Close"
        icon={<svg aria-hidden="true" />}
        onClick={clicked}
        data-copied="true"
      />,
    );
    const button = screen.getByRole("button", { name: "Close" });
    expect(button.dataset).toMatchObject({ variant: "ghost", size: "icon-sm", copied: "true" });
    fireEvent.click(button);
    expect(clicked).toHaveBeenCalledTimes(1);
    fireEvent.focus(button);
    expect((await screen.findByRole("tooltip")).textContent).toBe("Close");
  });
});

describe("LiveRegion", () => {
  function Speaker({ text }: { text: string }) {
    const [announcement, announce] = useAnnouncer();
    return (
      <>
        <button type="button" onClick={() => announce(text)}>
          say
        </button>
        <LiveRegion announcement={announcement} />
      </>
    );
  }

  it("is there, empty, before it speaks, and says the same text twice anew", () => {
    render(<Speaker text="Copied" />);
    const region = screen.getByRole("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.textContent).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "say" }));
    const first = region.firstElementChild;
    expect(region.textContent).toBe("Copied");
    fireEvent.click(screen.getByRole("button", { name: "say" }));
    expect(region.textContent).toBe("Copied");
    expect(region.firstElementChild).not.toBe(first);
  });
});

describe("Toaster", () => {
  it("draws toasts in the page's current theme", async () => {
    setTheme("dark");
    render(<Toaster />);
    act(() => void toast.error("could not copy"));
    await screen.findByText("could not copy");
    const list = document.querySelector("[data-sonner-toaster]")!;
    expect(list.getAttribute("data-sonner-theme")).toBe("dark");
    act(() => setTheme("light"));
    expect(list.getAttribute("data-sonner-theme")).toBe("light");
  });
});
