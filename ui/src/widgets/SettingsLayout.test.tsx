import { render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Page, Row, Section, useRowLabel } from "./SettingsLayout";

function LabelledInput() {
  return <input {...useRowLabel()} />;
}

describe("the settings layout kit", () => {
  it("lays a page out as a heading, its sections and their rows in order", () => {
    render(
      <Page title="Settings" description="Yours to change" actions={<button>Reset</button>}>
        <Section title="General" description="For every window">
          <Row label="Language">
            <select aria-label="Language" />
          </Row>
          <Row label="Appearance" />
        </Section>
        <Section title="Advanced">
          <Row label="Service" />
        </Section>
      </Page>,
    );
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Settings");
    expect(screen.getByText("Yours to change")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reset" })).toBeTruthy();
    const sections = screen.getAllByRole("region");
    expect(
      sections.map((section) => within(section).getByRole("heading").textContent),
    ).toEqual(["General", "Advanced"]);
    expect(within(sections[0]).getAllByRole("group").map((row) => row.textContent)).toEqual([
      "Language",
      "Appearance",
    ]);
    expect(within(sections[0]).getByText("For every window")).toBeTruthy();
  });

  it.each([
    ["a text hint", "Shown under the label", "Shown under the label"],
    ["an element hint", <b key="b">Bold help</b>, "Bold help"],
    ["no hint", undefined, null],
  ])("names a row's control by its label, with %s as its description", (_, hint, description) => {
    render(
      <Row label="Endpoint" hint={hint}>
        <LabelledInput />
      </Row>,
    );
    const input = screen.getByRole("textbox", { name: "Endpoint" });
    expect(screen.getByRole("group", { name: "Endpoint" })).toBeTruthy();
    const describedBy = input.getAttribute("aria-describedby");
    if (description === null) {
      expect(describedBy).toBeNull();
    } else {
      expect(document.getElementById(describedBy!)?.textContent).toBe(description);
    }
  });

  it("gives a control outside any row no borrowed name", () => {
    render(<LabelledInput />);
    const input = screen.getByRole("textbox");
    expect(input.getAttribute("aria-labelledby")).toBeNull();
    expect(input.getAttribute("aria-describedby")).toBeNull();
  });

  it("puts a stacked row's control under its label at full width", () => {
    render(
      <>
        <Row label="Side by side">
          <span>beside</span>
        </Row>
        <Row label="One column" stacked>
          <span>below</span>
        </Row>
      </>,
    );
    const [side, stacked] = screen.getAllByRole("group");
    expect(side.className).not.toContain("flex-col");
    expect(screen.getByText("beside").parentElement!.className).toContain("shrink-0");
    expect(stacked.className).toContain("flex-col");
    expect(screen.getByText("below").parentElement!.className).toContain("w-full");
  });
});
