import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeFolder } from "../history/fixtures";
import { initialData, useAppStore } from "../store";
import { texts } from "../texts";
import { backend, defaultSettings } from "../test/fakeBridge";
import type { Folder } from "../types";
import { TooltipProvider } from "../widgets/Tooltip";
import { CategoriesSidebar } from "./CategoriesSidebar";
import { DRAG_TYPE } from "./drag";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const onSelect = vi.fn();
const onChanged = vi.fn();

beforeEach(() => {
  backend.reset();
  onSelect.mockReset();
  onChanged.mockReset();
  document.documentElement.lang = "en";
  useAppStore.setState({
    ...initialData(),
    ready: true,
    settings: { ...defaultSettings },
  });
  for (const command of [
    "move_take",
    "move_folder",
    "rename_folder",
    "delete_folder",
  ]) {
    backend.on(command, () => null);
  }
});

// work ⊃ notes ⊃ drafts ⊃ old; home beside work.
const tree: Folder[] = [
  makeFolder("work", null, { folderCount: 1, takeCount: 2 }),
  makeFolder("home", null),
  makeFolder("notes", "work", { folderCount: 1, takeCount: 3 }),
  makeFolder("drafts", "notes", { folderCount: 1 }),
  makeFolder("old", "drafts", { takeCount: 1 }),
];

function renderSidebar(
  selected: string | null = null,
  folders: Folder[] = tree,
) {
  const element = (sel: string | null, list: Folder[]) => (
    <TooltipProvider>
      <CategoriesSidebar
        folders={list}
        selected={sel}
        onSelect={onSelect}
        onChanged={onChanged}
      />
    </TooltipProvider>
  );
  const utils = render(element(selected, folders));
  return {
    ...utils,
    rerenderWith: (sel: string | null, list: Folder[] = folders) =>
      utils.rerender(element(sel, list)),
  };
}

const row = (id: string) =>
  document.querySelector<HTMLElement>(`[data-row="${id}"]`);
const settle = () => act(async () => {});
const nextTurn = () =>
  act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function openMenu(trigger: HTMLElement) {
  trigger.focus();
  fireEvent.keyDown(trigger, { key: "Enter" });
  return screen.getByRole("menu");
}

async function chooseFromMenu(name: string, item: string) {
  const menu = openMenu(
    screen.getByRole("button", { name: `${name} actions` }),
  );
  fireEvent.click(within(menu).getByRole("menuitem", { name: item }));
  await nextTurn();
}

// A drag's data as the browser hands it to a drop target.
function dataTransfer(data: Record<string, string>) {
  return {
    types: Object.keys(data),
    getData: (type: string) => data[type] ?? "",
    setData: vi.fn(),
    setDragImage: vi.fn(),
    dropEffect: "none",
    effectAllowed: "all",
  };
}

function drop(target: HTMLElement, payload: string) {
  const transfer = dataTransfer({ [DRAG_TYPE]: payload });
  const over = fireEvent.dragOver(target, { dataTransfer: transfer });
  fireEvent.drop(target, { dataTransfer: transfer });
  return over;
}

describe("the tree", () => {
  it("shows All and the top level, opens the selected row's ancestors, and indents by depth", () => {
    renderSidebar("old");
    expect(row("all")!.style.paddingLeft).toBe("8px");
    expect(row("work")!.style.paddingLeft).toBe("8px");
    expect(row("drafts")!.style.paddingLeft).toBe("32px");
    expect(row("old")!.style.paddingLeft).toBe("44px");
    expect(row("old")!.getAttribute("aria-current")).toBe("true");
    expect(row("all")!.getAttribute("aria-current")).toBeNull();
    expect(within(row("work")!).getByText("2")).toBeTruthy();
  });

  it("expands and collapses a row, leaving it collapsed when the user closed it", () => {
    const { rerenderWith } = renderSidebar("notes");
    const toggle = screen.getByRole("button", { name: "Collapse Work" });
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(toggle);
    expect(row("notes")).toBeNull();
    rerenderWith("notes", [...tree]);
    expect(row("notes")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Collapse Work" }));
    fireEvent.click(screen.getByRole("button", { name: "Expand Work" }));
    expect(row("notes")).not.toBeNull();
  });

  it.each([
    ["loaded and empty", true, [], true],
    ["still loading", false, [], false],
    ["with categories", true, tree, false],
  ])("says there are no categories when %s: %s", (_, loaded, folders, says) => {
    render(
      <CategoriesSidebar
        folders={folders}
        loaded={loaded}
        selected={null}
        onSelect={onSelect}
        onChanged={onChanged}
      />,
    );
    expect(!!screen.queryByText("No categories yet.")).toBe(says);
  });

  it("selects a row by its label and by the space beside it, All with null", () => {
    renderSidebar();
    fireEvent.click(within(row("work")!).getByText("Work"));
    fireEvent.click(row("home")!.querySelector("[aria-hidden]")!);
    fireEvent.click(within(row("all")!).getByText("All"));
    expect(onSelect.mock.calls).toEqual([["work"], ["home"], [null]]);
  });
});

describe("dropping", () => {
  it.each<[string, string, string, [string, Record<string, unknown>] | null]>([
    [
      "a take on a category moves it",
      "home",
      '{"kind":"take","id":"t1"}',
      ["move_take", { id: "t1", folderId: "home" }],
    ],
    [
      "a category on another moves it",
      "home",
      '{"kind":"folder","id":"work"}',
      ["move_folder", { id: "work", parent: "home" }],
    ],
    [
      "a category on itself does nothing",
      "work",
      '{"kind":"folder","id":"work"}',
      null,
    ],
    ["text that is not JSON does nothing", "home", "not json", null],
  ])("%s", async (_, target, payload, expected) => {
    renderSidebar();
    const over = drop(row(target)!, payload);
    expect(over).toBe(false); // accepted: the drag-over was prevented
    await settle();
    const calls = backend.calls
      .filter((c) => c.command.startsWith("move_"))
      .map((c) => [c.command, c.args]);
    expect(calls).toEqual(expected === null ? [] : [expected]);
    expect(onChanged).toHaveBeenCalledTimes(expected === null ? 0 : 1);
  });

  it("shows the refusal of a move into a descendant as a toast", async () => {
    const shown = vi.spyOn(toast, "error");
    backend.on("move_folder", () => {
      throw "A category cannot be moved inside itself.";
    });
    renderSidebar("notes");
    drop(row("notes")!, '{"kind":"folder","id":"work"}');
    await settle();
    expect(backend.callsOf("move_folder").map((c) => c.args)).toEqual([
      { id: "work", parent: "notes" },
    ]);
    expect(shown).toHaveBeenCalledWith(
      "A category cannot be moved inside itself.",
    );
    expect(onChanged).not.toHaveBeenCalled();
  });

  it("All takes no drop, and a category refuses a drag that is not ours", () => {
    renderSidebar();
    expect(drop(row("all")!, '{"kind":"take","id":"t1"}')).toBe(true);
    const foreign = dataTransfer({ "text/plain": "hello" });
    expect(fireEvent.dragOver(row("home")!, { dataTransfer: foreign })).toBe(
      true,
    );
    expect(backend.calls.filter((c) => c.command.startsWith("move_"))).toEqual(
      [],
    );
  });

  it("drags a category with its id and its name on the label", () => {
    renderSidebar();
    const transfer = dataTransfer({});
    fireEvent.dragStart(row("home")!, { dataTransfer: transfer });
    expect(transfer.setData).toHaveBeenCalledWith(
      DRAG_TYPE,
      '{"kind":"folder","id":"home"}',
    );
    expect(transfer.effectAllowed).toBe("move");
    expect(transfer.setDragImage.mock.calls[0][0].textContent).toBe("Home");
  });

  it("moves a category by its menu, the keyboard's way to drag, never inside itself", async () => {
    renderSidebar("notes");
    const menu = openMenu(
      screen.getByRole("button", { name: "Notes actions" }),
    );
    const sub = within(menu).getByRole("menuitem", { name: "Move to" });
    sub.focus();
    fireEvent.keyDown(sub, { key: "ArrowRight" });
    const targets = within(screen.getAllByRole("menu").at(-1)!).getAllByRole(
      "menuitem",
    );
    expect(targets.map((t) => t.textContent)).toEqual(["Top level", "Home"]);
    fireEvent.click(targets[0]);
    await settle();
    expect(backend.callsOf("move_folder").map((c) => c.args)).toEqual([
      { id: "notes", parent: null },
    ]);
  });
});

describe("renaming", () => {
  const renameField = () => row("home")!.querySelector("input")!;

  it.each<[string, (field: HTMLInputElement) => void, string | null]>([
    [
      "Enter saves the trimmed text",
      (f) => {
        fireEvent.change(f, { target: { value: "  House  " } });
        fireEvent.keyDown(f, { key: "Enter" });
      },
      "House",
    ],
    [
      "leaving the field saves",
      (f) => {
        fireEvent.change(f, { target: { value: "House" } });
        fireEvent.blur(f);
      },
      "House",
    ],
    [
      "the same name sends nothing",
      (f) => fireEvent.keyDown(f, { key: "Enter" }),
      null,
    ],
    [
      "white space only sends nothing",
      (f) => {
        fireEvent.change(f, { target: { value: "   " } });
        fireEvent.keyDown(f, { key: "Enter" });
      },
      null,
    ],
    [
      "Escape then the blur sends nothing",
      (f) => {
        fireEvent.change(f, { target: { value: "House" } });
        fireEvent.keyDown(f, { key: "Escape" });
        fireEvent.blur(f);
      },
      null,
    ],
  ])("%s", async (_, finish, sent) => {
    renderSidebar();
    await chooseFromMenu("Home", "Rename");
    const field = renameField();
    expect(field.value).toBe("Home");
    finish(field);
    await settle();
    expect(backend.callsOf("rename_folder").map((c) => c.args!.name)).toEqual(
      sent === null ? [] : [sent],
    );
    expect(renameField()).toBeNull();
  });

  it("starts on a double click of the label", () => {
    renderSidebar();
    fireEvent.doubleClick(within(row("home")!).getByText("Home"));
    expect(renameField()).not.toBeNull();
  });
});

describe("creating", () => {
  it.each<[string, string | null, Folder[]]>([
    ["under All, at the top level", null, tree],
    ["under the selected category, which opens", "drafts", tree],
  ])("%s", async (_, selected, folders) => {
    const made = makeFolder("fresh", selected, { name: "New category" });
    backend.on("create_folder", () => made);
    const { rerenderWith } = renderSidebar(selected, folders);
    if (selected)
      expect(
        screen.getByRole("button", { name: "Expand Drafts" }),
      ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "New category" }));
    await settle();
    expect(backend.callsOf("create_folder").map((c) => c.args)).toEqual([
      { parent: selected, name: "New category" },
    ]);
    expect(onChanged).toHaveBeenCalledTimes(1);
    // The reload brings the new category, which waits for its name.
    rerenderWith(selected, [...folders, made]);
    expect(row("fresh")!.querySelector("input")!.value).toBe("New category");
  });
});

describe("the deletion question's body", () => {
  it.each([
    [
      1,
      0,
      "1 take inside is removed with its recording. This can't be undone.",
      "其中的 1 条记录将连同录音一并删除，且无法恢复。",
    ],
    [
      4,
      0,
      "4 takes inside are removed with their recordings. This can't be undone.",
      "其中的 4 条记录将连同录音一并删除，且无法恢复。",
    ],
    [
      0,
      1,
      "1 category inside is removed. This can't be undone.",
      "其中的 1 个分类将一并删除，且无法恢复。",
    ],
    [
      0,
      3,
      "3 categories inside are removed. This can't be undone.",
      "其中的 3 个分类将一并删除，且无法恢复。",
    ],
    [
      1,
      1,
      "1 take and 1 category inside are removed with their recordings. This can't be undone.",
      "其中的 1 条记录和 1 个分类将连同录音一并删除，且无法恢复。",
    ],
    [
      6,
      3,
      "6 takes and 3 categories inside are removed with their recordings. This can't be undone.",
      "其中的 6 条记录和 3 个分类将连同录音一并删除，且无法恢复。",
    ],
  ])("%d takes and %d categories", (takes, categories, english, chinese) => {
    expect(texts.en.folders.deleteBody(takes, categories)).toBe(english);
    expect(texts.zh.folders.deleteBody(takes, categories)).toBe(chinese);
  });
});

describe("deleting", () => {
  it("deletes an empty category at once", async () => {
    renderSidebar();
    await chooseFromMenu("Home", "Delete");
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(backend.callsOf("delete_folder").map((c) => c.args)).toEqual([
      { id: "home", recursive: false },
    ]);
    expect(backend.callsOf("get_settings")).toHaveLength(1);
  });

  it("asks before a category with content goes, naming what goes with it", async () => {
    renderSidebar("old");
    await chooseFromMenu("Work", "Delete");
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain(
      "Delete “Work” and everything inside?",
    );
    expect(dialog.textContent).toContain("6 takes and 3 categories inside");
    expect(backend.callsOf("delete_folder")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(backend.callsOf("delete_folder")).toEqual([]);

    await chooseFromMenu("Work", "Delete");
    fireEvent.click(
      within(screen.getByRole("alertdialog")).getByRole("button", {
        name: "Delete all",
      }),
    );
    await settle();
    expect(backend.callsOf("delete_folder").map((c) => c.args)).toEqual([
      { id: "work", recursive: true },
    ]);
    // The selection was inside what went.
    expect(onSelect).toHaveBeenCalledWith(null);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("shows the back end's refusal and changes nothing", async () => {
    const shown = vi.spyOn(toast, "error");
    backend.on("delete_folder", () => {
      throw "That category is not empty. Confirm deleting it and everything inside.";
    });
    renderSidebar("home");
    await chooseFromMenu("Home", "Delete");
    await settle();
    expect(shown).toHaveBeenCalledWith(
      "That category is not empty. Confirm deleting it and everything inside.",
    );
    expect(onSelect).not.toHaveBeenCalled();
    expect(onChanged).not.toHaveBeenCalled();
  });
});

describe("pinning", () => {
  it("makes a category the one new takes go to, and stops that again", async () => {
    renderSidebar();
    await chooseFromMenu("Home", "Save new takes here");
    await settle();
    expect(useAppStore.getState().settings!.currentFolderId).toBe("home");
    expect(
      within(row("home")!).getByRole("img", { name: "New takes go here" }),
    ).toBeTruthy();
    await chooseFromMenu("Home", "Stop saving new takes here");
    await settle();
    expect(
      backend
        .callsOf("save_settings")
        .map(
          (c) =>
            (c.args!.value as { currentFolderId: unknown }).currentFolderId,
        ),
    ).toEqual(["home", null]);
  });

  it("says once why a pin was refused, and shows the stored pin again", async () => {
    const shown = vi.spyOn(toast, "error");
    backend.on("save_settings", () => {
      throw "database error: disk I/O error";
    });
    renderSidebar();
    await chooseFromMenu("Home", "Save new takes here");
    await settle();
    expect(shown.mock.calls).toEqual([["database error: disk I/O error"]]);
    expect(useAppStore.getState().settings!.currentFolderId).toBeNull();
    expect(
      within(row("home")!).queryByRole("img", { name: "New takes go here" }),
    ).toBeNull();
  });
});
