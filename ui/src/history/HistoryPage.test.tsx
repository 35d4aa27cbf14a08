process.env.TZ = "Europe/Berlin";

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, defaultSettings, deferred } from "../test/fakeBridge";
import type { Folder, Take } from "../types";
import { TooltipProvider } from "../widgets/Tooltip";
import { makeFolder, makeTake } from "./fixtures";
import { HistoryPage } from "./HistoryPage";
import { TAKE_PREVIEW } from "./TakeItem";
import { TAKES_PER_STEP } from "./TakeList";
import { forgetHistoryCache, SEARCH_DELAY_MS } from "./useHistoryData";

vi.mock("../bridge", () => import("../test/fakeBridge"));

let takes: Take[] = [];
let folders: Folder[] = [];

beforeEach(() => {
  backend.reset();
  forgetHistoryCache();
  localStorage.clear();
  document.documentElement.lang = "en";
  useAppStore.setState({
    ...initialData(),
    ready: true,
    settings: { ...defaultSettings },
  });
  takes = [];
  folders = [];
  backend.on("all_folders", () => folders);
  backend.on("list_takes", () => takes);
  for (const command of [
    "edit_take",
    "move_take",
    "delete_take",
    "copy_text",
  ]) {
    backend.on(command, () => null);
  }
  backend.on("delete_takes", (args) => (args!.ids as string[]).length);
});

afterEach(() => {
  vi.useRealTimers();
});

async function renderPage() {
  const utils = render(
    <TooltipProvider>
      <HistoryPage />
    </TooltipProvider>,
  );
  await act(async () => {});
  return utils;
}

// Lets every answer that is already due arrive.
const settle = () => act(async () => {});

const shownTexts = () =>
  [...document.querySelectorAll('[data-part="text"]')].map(
    (p) => p.textContent,
  );
const item = (id: string) =>
  document.querySelector<HTMLElement>(`[data-take="${id}"]`)!;
const title = () => screen.getByRole("heading", { level: 1 }).textContent;

// Opens a menu from the keyboard, as a keyboard user would.
function openMenu(trigger: HTMLElement) {
  trigger.focus();
  fireEvent.keyDown(trigger, { key: "Enter" });
  return screen.getByRole("menu");
}

function typeSearch(text: string) {
  fireEvent.change(screen.getByLabelText("Search everything you have said"), {
    target: { value: text },
  });
}

describe("loading", () => {
  it("asks for the categories and the newest 300 takes of every category at once", async () => {
    takes = [makeTake({ output: "hello" })];
    await renderPage();
    expect(backend.callsOf("list_takes").map((c) => c.args)).toEqual([
      { folderId: null, limit: 300, search: null },
    ]);
    expect(backend.callsOf("all_folders")).toHaveLength(1);
    expect(shownTexts()).toEqual(["hello"]);
    expect(title()).toBe("All");
  });

  it("searches 200 ms after the last keystroke, and reloads at once when the field is cleared", async () => {
    vi.useFakeTimers();
    await renderPage();
    backend.calls = [];
    typeSearch("a");
    act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS - 1));
    expect(backend.callsOf("list_takes")).toHaveLength(0);
    typeSearch("ab");
    act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS - 1));
    expect(backend.callsOf("list_takes")).toHaveLength(0);
    act(() => vi.advanceTimersByTime(1));
    expect(backend.callsOf("list_takes").map((c) => c.args)).toEqual([
      { folderId: null, limit: 300, search: "ab" },
    ]);
    typeSearch("");
    expect(backend.callsOf("list_takes")).toHaveLength(2);
    expect(backend.callsOf("list_takes")[1].args!.search).toBeNull();
  });

  it("drops an answer that a newer request overtook: typing ab never shows the results for a", async () => {
    vi.useFakeTimers();
    await renderPage();
    const answers = new Map<string, ReturnType<typeof deferred<Take[]>>>();
    backend.on("list_takes", (args) => {
      const answer = deferred<Take[]>();
      answers.set(String(args!.search), answer);
      return answer.promise;
    });
    typeSearch("a");
    act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    typeSearch("ab");
    act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    expect([...answers.keys()]).toEqual(["a", "ab"]);

    answers.get("ab")!.resolve([makeTake({ output: "about" })]);
    await settle();
    expect(shownTexts()).toEqual(["about"]);
    answers
      .get("a")!
      .resolve([makeTake({ output: "apple" }), makeTake({ output: "about" })]);
    await settle();
    expect(shownTexts()).toEqual(["about"]);
  });

  it("drops an answer to the first text that lands while the second waits out its delay", async () => {
    vi.useFakeTimers();
    await renderPage();
    const first = deferred<Take[]>();
    backend.on("list_takes", () => first.promise);
    typeSearch("a");
    act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    typeSearch("ab");
    first.resolve([makeTake({ output: "apple" })]);
    await settle();
    expect(shownTexts()).toEqual([]);
  });

  it("searches every category, titled Search, naming each take's category", async () => {
    vi.useFakeTimers();
    folders = [makeFolder("work")];
    takes = [makeTake({ output: "in work", folderId: "work" })];
    await renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    await settle();
    expect(title()).toBe("Work");
    expect(item(takes[0].id).textContent).not.toContain("· Work");
    typeSearch("in");
    act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    await settle();
    expect(title()).toBe("Search");
    expect(item(takes[0].id).textContent).toContain("· Work");
  });

  it("takes a text of blanks as typed, keeping the category's title", async () => {
    vi.useFakeTimers();
    await renderPage();
    typeSearch("   ");
    act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    expect(backend.callsOf("list_takes").at(-1)!.args!.search).toBe("   ");
    expect(title()).toBe("All");
  });

  it.each([
    ["history", true],
    ["takes", true],
    ["folders", true],
    ["settings", false],
  ])("a data change of %s reloads: %s", async (area, reloads) => {
    await renderPage();
    const before = backend.callsOf("list_takes").length;
    act(() => backend.emit("quillowind://data-changed", area));
    expect(backend.callsOf("list_takes").length - before).toBe(reloads ? 1 : 0);
  });

  it("shows a failed load as a toast and keeps what it shows", async () => {
    const shown = vi.spyOn(toast, "error");
    takes = [makeTake({ output: "kept" })];
    await renderPage();
    backend.on("all_folders", () => {
      throw "database error: locked";
    });
    act(() => backend.emit("quillowind://data-changed", "takes"));
    await settle();
    expect(shown).toHaveBeenCalledWith("database error: locked");
    expect(shownTexts()).toEqual(["kept"]);
  });

  it.each([
    ["nothing here yet", "", "Nothing here yet."],
    ["nothing matches", "zzz", "Nothing matches that."],
  ])("with no takes says %s", async (_, search, line) => {
    vi.useFakeTimers();
    await renderPage();
    if (search) {
      typeSearch(search);
      act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS));
      await settle();
    }
    expect(screen.getByText(line)).toBeTruthy();
  });
});

describe("the view switch", () => {
  it.each([
    ["calendar", "true"],
    ["list", "false"],
    ["anything", "false"],
    [null, "false"],
  ])("with %j stored, the calendar is pressed: %s", async (stored, pressed) => {
    if (stored !== null)
      localStorage.setItem("quillowind.history-view", stored);
    await renderPage();
    expect(
      screen
        .getByRole("button", { name: "Calendar" })
        .getAttribute("aria-pressed"),
    ).toBe(pressed);
  });

  it("stores every choice, and the calendar clears the search", async () => {
    await renderPage();
    typeSearch("abc");
    fireEvent.click(screen.getByRole("button", { name: "Calendar" }));
    expect(localStorage.getItem("quillowind.history-view")).toBe("calendar");
    expect(
      screen.getByLabelText<HTMLInputElement>("Search everything you have said")
        .value,
    ).toBe("");
    typeSearch("x");
    expect(
      screen.getByRole("button", { name: "List" }).getAttribute("aria-pressed"),
    ).toBe("true");
    expect(localStorage.getItem("quillowind.history-view")).toBe("list");
  });

  it("opens each view at its top, whatever the other was scrolled to", async () => {
    takes = [makeTake({ output: "the newest" })];
    localStorage.setItem("quillowind.history-view", "calendar");
    await renderPage();
    const column = () =>
      document.querySelector<HTMLElement>("[data-scroller]")!;
    column().scrollTop = 900;
    fireEvent.scroll(column());
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    await settle();
    expect(shownTexts()).toEqual(["the newest"]);
    expect(column().scrollTop).toBe(0);
    column().scrollTop = 400;
    fireEvent.scroll(column());
    fireEvent.click(screen.getByRole("button", { name: "Calendar" }));
    await settle();
    expect(column().scrollTop).toBe(0);
  });

  it("takes a search from the quick actions and focuses the field", async () => {
    localStorage.setItem("quillowind.history-view", "calendar");
    await renderPage();
    act(() =>
      useAppStore.getState().setRequest({ kind: "search", query: "meeting" }),
    );
    const field = screen.getByLabelText<HTMLInputElement>(
      "Search everything you have said",
    );
    expect(field.value).toBe("meeting");
    expect(document.activeElement).toBe(field);
    expect(useAppStore.getState().request).toBeNull();
    expect(localStorage.getItem("quillowind.history-view")).toBe("list");
  });
});

describe("editing a take", () => {
  const startEditing = async (output: string) => {
    takes = [makeTake({ transcript: "heard", output })];
    await renderPage();
    const menu = openMenu(
      within(item(takes[0].id)).getByRole("button", { name: "More actions" }),
    );
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Edit" }));
    // The menu hands the focus on once it has closed, on the next turn.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const field = item(takes[0].id).querySelector("textarea")!;
    expect(document.activeElement).toBe(field);
    return field;
  };

  const key = (init: object) => (field: HTMLTextAreaElement) =>
    fireEvent.keyDown(field, init);
  it.each<
    [
      string,
      string,
      (field: HTMLTextAreaElement) => void,
      boolean,
      string | null,
    ]
  >([
    // what, the draft, how editing is left, whether that ends editing, what is sent
    [
      "Ctrl+Enter saves",
      "new text",
      key({ key: "Enter", ctrlKey: true }),
      true,
      "new text",
    ],
    [
      "Cmd+Enter saves",
      "new text",
      key({ key: "Enter", metaKey: true }),
      true,
      "new text",
    ],
    [
      "leaving the field saves",
      " new text ",
      (f) => fireEvent.blur(f),
      true,
      " new text ",
    ],
    [
      "Escape then the blur sends nothing",
      "new text",
      key({ key: "Escape" }),
      true,
      null,
    ],
    [
      "a draft differing only in blanks sends nothing",
      "  heard\n",
      (f) => fireEvent.blur(f),
      true,
      null,
    ],
    [
      "plain Enter is a new line; the blur then saves",
      "new text",
      key({ key: "Enter" }),
      false,
      "new text",
    ],
  ])("%s", async (_, draft, leave, ends, sent) => {
    const field = await startEditing("heard");
    fireEvent.change(field, { target: { value: draft } });
    leave(field);
    expect(field.isConnected).toBe(!ends);
    // The blur that follows any of them changes nothing.
    fireEvent.blur(field);
    await settle();
    const calls = backend.callsOf("edit_take").map((c) => c.args!.text);
    expect(calls).toEqual(sent === null ? [] : [sent]);
  });

  it("shows the edited flag and the original, copied on request", async () => {
    vi.useFakeTimers();
    takes = [makeTake({ transcript: "as heard text", output: "as edited" })];
    await renderPage();
    const toggle = within(item(takes[0].id)).getByRole("button", {
      name: "· edited",
    });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    // The toggle carries on the meta line's text, a space before its dot.
    const meta = item(takes[0].id).querySelector('[data-part="meta"]')!;
    expect(meta.parentElement!.textContent).toMatch(
      /^\d\d:\d\d [AP]M · \d+:\d\d · edited/,
    );
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    const original = item(takes[0].id).querySelector('[data-part="original"]')!;
    expect(original.textContent).toContain("as heard text");
    fireEvent.click(
      within(original as HTMLElement).getByRole("button", {
        name: "Copy the original",
      }),
    );
    await settle();
    expect(backend.callsOf("copy_text").map((c) => c.args)).toEqual([
      { text: "as heard text" },
    ]);
  });

  it("marks nothing edited when only blanks around the text differ", async () => {
    takes = [makeTake({ transcript: "same words", output: "  same words  " })];
    await renderPage();
    expect(
      within(item(takes[0].id)).queryByRole("button", { name: "· edited" }),
    ).toBeNull();
  });
});

describe("a failed take", () => {
  it.each([
    ["with a recording", "rec.wav", true],
    ["without a recording", null, false],
  ])(
    "%s shows the error and offers transcribing again: %s",
    async (_, audioFile, offered) => {
      takes = [
        makeTake({
          status: "error",
          error: "The server did not answer.",
          audioFile,
        }),
      ];
      await renderPage();
      const element = item(takes[0].id);
      expect(shownTexts()).toEqual(["The server did not answer."]);
      expect(element.textContent).toContain("failed");
      expect(
        within(element).queryByRole("button", { name: "Copy text" }),
      ).toBeNull();
      expect(
        !!within(element).queryByRole("button", { name: "Transcribe again" }),
      ).toBe(offered);
      const menu = openMenu(
        within(element).getByRole("button", { name: "More actions" }),
      );
      expect(within(menu).queryByRole("menuitem", { name: "Edit" })).toBeNull();
    },
  );

  it("labels Transcribe again with the page's tooltip, not the browser's own", async () => {
    takes = [
      makeTake({ status: "error", error: "No speech.", audioFile: "rec.wav" }),
    ];
    await renderPage();
    const button = within(item(takes[0].id)).getByRole("button", {
      name: "Transcribe again",
    });
    expect(button.hasAttribute("title")).toBe(false);
    fireEvent.focus(button);
    expect((await screen.findByRole("tooltip")).textContent).toBe(
      "Transcribe again",
    );
  });

  it("transcribes again, spinning meanwhile, and reloads even after a failure", async () => {
    const shown = vi.spyOn(toast, "error");
    const answer = deferred<Take>();
    backend.on("retranscribe_take", () => answer.promise);
    takes = [
      makeTake({ status: "error", error: "No speech.", audioFile: "rec.wav" }),
    ];
    await renderPage();
    const button = within(item(takes[0].id)).getByRole("button", {
      name: "Transcribe again",
    });
    fireEvent.click(button);
    expect(button.textContent).toBe("Transcribing…");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    const loads = backend.callsOf("list_takes").length;
    answer.reject("provider error");
    await settle();
    expect(shown).toHaveBeenCalledWith("provider error");
    expect(backend.callsOf("list_takes").length).toBe(loads + 1);
    expect(button.textContent).toBe("Transcribe again");
  });
});

describe("moving a take by its menu", () => {
  const openMove = async (take: Take) => {
    takes = [take];
    await renderPage();
    const menu = openMenu(
      within(item(take.id)).getByRole("button", { name: "More actions" }),
    );
    const sub = within(menu).getByRole("menuitem", { name: "Move to" });
    sub.focus();
    fireEvent.keyDown(sub, { key: "ArrowRight" });
    return { menu, submenu: screen.getAllByRole("menu").at(-1)! };
  };

  it("lists the tree, disables the take's own category and moves to another", async () => {
    folders = [
      makeFolder("work"),
      makeFolder("home"),
      makeFolder("notes", "work"),
    ];
    const { submenu } = await openMove(makeTake({ folderId: "notes" }));
    const entries = within(submenu).getAllByRole("menuitem");
    expect(
      entries.map((e) => [
        e.textContent,
        e.style.paddingLeft,
        e.hasAttribute("data-disabled"),
      ]),
    ).toEqual([
      ["Work", "8px", false],
      ["Notes", "20px", true],
      ["Home", "8px", false],
    ]);
    fireEvent.click(entries[2]);
    await settle();
    expect(backend.callsOf("move_take").map((c) => c.args)).toEqual([
      { id: takes[0].id, folderId: "home" },
    ]);
  });

  it.each([
    ["in a category", "work", true],
    ["in none", null, false],
  ])(
    "offers Remove from category for a take %s: %s",
    async (_, folderId, offered) => {
      folders = [makeFolder("work")];
      takes = [makeTake({ folderId })];
      await renderPage();
      const menu = openMenu(
        within(item(takes[0].id)).getByRole("button", { name: "More actions" }),
      );
      const remove = within(menu).queryByRole("menuitem", {
        name: "Remove from category",
      });
      expect(!!remove).toBe(offered);
      if (remove) {
        fireEvent.click(remove);
        await settle();
        expect(backend.callsOf("move_take").map((c) => c.args)).toEqual([
          { id: takes[0].id, folderId: null },
        ]);
      }
    },
  );

  it("disables Move to when there is no category", async () => {
    takes = [makeTake()];
    await renderPage();
    const menu = openMenu(
      within(item(takes[0].id)).getByRole("button", { name: "More actions" }),
    );
    expect(
      within(menu)
        .getByRole("menuitem", { name: "Move to" })
        .hasAttribute("data-disabled"),
    ).toBe(true);
  });
});

describe("deleting", () => {
  it("asks before one take goes", async () => {
    takes = [makeTake()];
    await renderPage();
    const menu = openMenu(
      within(item(takes[0].id)).getByRole("button", { name: "More actions" }),
    );
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Delete" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain("Delete this take?");
    expect(backend.callsOf("delete_take")).toHaveLength(0);
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await settle();
    expect(backend.callsOf("delete_take").map((c) => c.args)).toEqual([
      { id: takes[0].id },
    ]);
  });

  it("deletes a day's listed takes only, with a category selected", async () => {
    folders = [makeFolder("work")];
    const listed = [
      makeTake({ folderId: "work", createdAt: "2026-06-10T09:00:00+00:00" }),
      makeTake({ folderId: "work", createdAt: "2026-06-10T07:00:00+00:00" }),
      makeTake({ folderId: "work", createdAt: "2026-06-09T07:00:00+00:00" }),
    ];
    const elsewhere = makeTake({
      folderId: null,
      createdAt: "2026-06-10T08:00:00+00:00",
    });
    backend.on("list_takes", (args) =>
      args!.folderId === "work" ? listed : [elsewhere, ...listed],
    );
    await renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    await settle();
    const day = document.querySelector<HTMLElement>('[data-day="2026-06-10"]')!;
    expect(day.querySelector("header")!.textContent).toContain("2 takes");
    const menu = openMenu(
      within(day).getByRole("button", { name: "Actions for Jun 10" }),
    );
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Delete" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain("Delete everything from Jun 10?");
    expect(dialog.textContent).toContain(
      "2 takes and their recordings are removed.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await settle();
    expect(backend.callsOf("delete_takes").map((c) => c.args)).toEqual([
      { ids: [listed[0].id, listed[1].id] },
    ]);
  });
});

describe("deleting the selected category", () => {
  beforeEach(() => {
    folders = [makeFolder("work", null, { takeCount: 1 }), makeFolder("home")];
    takes = [
      makeTake({ output: "filed at work", folderId: "work" }),
      makeTake({ output: "loose" }),
    ];
    backend.on("list_takes", (args) =>
      takes.filter(
        (take) => args!.folderId === null || take.folderId === args!.folderId,
      ),
    );
    backend.on("usage_since", () => []);
    backend.on("takes_between", () => takes);
    // As the back end does: the category goes with everything in it, then
    // the change is announced.
    backend.on("delete_folder", (args) => {
      folders = folders.filter((folder) => folder.id !== args!.id);
      takes = takes.filter((take) => take.folderId !== args!.id);
      backend.emit("quillowind://data-changed", "folders");
      return null;
    });
  });

  const chosenDay = () =>
    document.querySelector<HTMLElement>('[data-part="chosen-day"]');

  it.each(["list", "calendar"])(
    "from the %s view leaves the list on All, listing every take",
    async (view) => {
      await renderPage();
      fireEvent.click(screen.getByRole("button", { name: "Work" }));
      await settle();
      expect(title()).toBe("Work");
      if (view === "calendar") {
        fireEvent.click(screen.getByRole("button", { name: "Calendar" }));
        await settle();
        expect(chosenDay()!.textContent).toContain("filed at work");
      }

      const menu = openMenu(
        screen.getByRole("button", { name: "Work actions" }),
      );
      fireEvent.click(within(menu).getByRole("menuitem", { name: "Delete" }));
      fireEvent.click(
        within(screen.getByRole("alertdialog")).getByRole("button", {
          name: "Delete all",
        }),
      );
      await settle();
      await settle();
      if (view === "calendar") {
        // The day no longer lists what went with the category.
        expect(chosenDay()!.textContent).not.toContain("filed at work");
        expect(chosenDay()!.textContent).toContain("loose");
        fireEvent.click(screen.getByRole("button", { name: "List" }));
        await settle();
      }

      expect(title()).toBe("All");
      expect(
        document
          .querySelector('[data-row="all"]')!
          .getAttribute("aria-current"),
      ).toBe("true");
      expect(backend.callsOf("list_takes").at(-1)!.args!.folderId).toBeNull();
      expect(shownTexts()).toEqual(["loose"]);
    },
  );
});

describe("playing a recording", () => {
  let played: string[];
  beforeEach(() => {
    played = [];
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (
      this: HTMLMediaElement,
    ) {
      played.push(this.src);
      return Promise.resolve();
    });
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    let made = 0;
    // jsdom has no object URLs.
    vi.stubGlobal(
      "URL",
      Object.assign(class extends URL {}, {
        createObjectURL: vi.fn(() => `blob:recording-${++made}`),
        revokeObjectURL: vi.fn(),
      }),
    );
  });

  it("fetches the bytes once, plays, pauses, resumes, and releases them when it goes away", async () => {
    backend.on("recording_audio", () => new Uint8Array([82, 73, 70, 70]));
    takes = [makeTake({ audioFile: "a.wav" })];
    const { unmount } = await renderPage();
    const button = () =>
      within(item(takes[0].id)).getByRole("button", { name: /recording$/ });
    fireEvent.click(button());
    await settle();
    expect(button().getAttribute("aria-label")).toBe("Pause recording");
    fireEvent.click(button());
    expect(button().getAttribute("aria-label")).toBe("Play recording");
    fireEvent.click(button());
    await settle();
    expect(played).toEqual(["blob:recording-1", "blob:recording-1"]);
    expect(backend.callsOf("recording_audio")).toHaveLength(1);
    unmount();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:recording-1");
  });

  it("fetches and plays one copy when Play is clicked again before the bytes arrive", async () => {
    const bytes = deferred<Uint8Array>();
    backend.on("recording_audio", () => bytes.promise);
    takes = [makeTake({ audioFile: "a.wav" })];
    const { unmount } = await renderPage();
    const button = () =>
      within(item(takes[0].id)).getByRole("button", { name: /recording$/ });
    fireEvent.click(button());
    fireEvent.click(button());
    await settle();
    bytes.resolve(new Uint8Array([82, 73, 70, 70]));
    await settle();
    expect(backend.callsOf("recording_audio")).toHaveLength(1);
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1);
    expect(played).toEqual(["blob:recording-1"]);
    expect(button().getAttribute("aria-label")).toBe("Pause recording");
    fireEvent.click(button());
    expect(button().getAttribute("aria-label")).toBe("Play recording");
    unmount();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:recording-1");
  });

  it("shows a missing recording as a toast and stays on play", async () => {
    const shown = vi.spyOn(toast, "error");
    backend.on("recording_audio", () => {
      throw "that recording not found";
    });
    takes = [makeTake({ audioFile: "gone.wav" })];
    await renderPage();
    const button = within(item(takes[0].id)).getByRole("button", {
      name: "Play recording",
    });
    fireEvent.click(button);
    await settle();
    expect(shown).toHaveBeenCalledWith("that recording not found");
    expect(button.getAttribute("aria-label")).toBe("Play recording");
    expect(played).toEqual([]);
  });
});

describe("a long take", () => {
  const longText = "word ".repeat(200_000).trim();
  const textOf = (id: string) =>
    item(id).querySelector('[data-part="text"]')!.textContent!;

  it("lays out the start of the text, more on request, and copies and edits it whole", async () => {
    takes = [makeTake({ transcript: longText, output: longText })];
    await renderPage();
    const id = takes[0].id;
    const first = textOf(id);
    expect(first.endsWith("…")).toBe(true);
    expect(first.length).toBe(TAKE_PREVIEW.chars + 1);
    expect(longText.startsWith(first.slice(0, -1))).toBe(true);

    expect(
      within(item(id)).queryByRole("button", { name: "Show less" }),
    ).toBeNull();
    fireEvent.click(within(item(id)).getByRole("button", { name: "Show more" }));
    const more = textOf(id);
    expect(more.length).toBeGreaterThan(first.length);
    expect(more.length).toBeLessThan(longText.length);

    // And back: the start alone again, with more on offer once more.
    fireEvent.click(within(item(id)).getByRole("button", { name: "Show less" }));
    expect(textOf(id)).toBe(first);
    expect(
      within(item(id)).queryByRole("button", { name: "Show less" }),
    ).toBeNull();
    fireEvent.click(within(item(id)).getByRole("button", { name: "Show more" }));
    expect(textOf(id)).toBe(more);

    fireEvent.click(within(item(id)).getByRole("button", { name: "Copy text" }));
    await settle();
    expect(backend.callsOf("copy_text").map((c) => c.args!.text)).toEqual([
      longText,
    ]);

    const menu = openMenu(
      within(item(id)).getByRole("button", { name: "More actions" }),
    );
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Edit" }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(item(id).querySelector("textarea")!.value).toBe(longText);
  });

  it("fetches the whole of a take the list carried in part, once, to show, copy and edit it", async () => {
    const part = "word ".repeat(20).trim();
    takes = [makeTake({ transcript: part, output: part, clipped: true })];
    const whole = { ...takes[0], transcript: longText, output: longText };
    delete whole.clipped;
    backend.on("get_take", () => whole);
    await renderPage();
    const id = takes[0].id;
    // The list's part ends where more follows.
    expect(textOf(id)).toBe(`${part}…`);

    fireEvent.click(within(item(id)).getByRole("button", { name: "Copy text" }));
    await settle();
    expect(backend.callsOf("copy_text").map((c) => c.args!.text)).toEqual([
      longText,
    ]);
    expect(backend.callsOf("get_take").map((c) => c.args)).toEqual([{ id }]);

    fireEvent.click(within(item(id)).getByRole("button", { name: "Show more" }));
    await settle();
    expect(textOf(id).length).toBeGreaterThan(part.length + 1);
    expect(longText.startsWith(textOf(id).slice(0, -1))).toBe(true);

    const menu = openMenu(
      within(item(id)).getByRole("button", { name: "More actions" }),
    );
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Edit" }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(item(id).querySelector("textarea")!.value).toBe(longText);
    expect(backend.callsOf("get_take")).toHaveLength(1);
  });

  it("lays out a few lines of a text of endless line breaks", async () => {
    takes = [makeTake({ output: `top${"\n".repeat(100_000)}bottom` })];
    await renderPage();
    const shown = textOf(takes[0].id);
    expect(shown.split("\n")).toHaveLength(TAKE_PREVIEW.lines);
    expect(shown.startsWith("top")).toBe(true);
    expect(shown).not.toContain("bottom");
  });

  it("shows a short take whole, with no way to show more", async () => {
    takes = [makeTake({ output: "one\ntwo" })];
    await renderPage();
    expect(textOf(takes[0].id)).toBe("one\ntwo");
    expect(
      within(item(takes[0].id)).queryByRole("button", { name: "Show more" }),
    ).toBeNull();
  });

  it("shows what a good take says about its text beside it, a failed one's error as its text", async () => {
    const note =
      "The provider sent far more text than this recording could hold; only the beginning was kept.";
    takes = [
      makeTake({ output: "kept part", error: note }),
      makeTake({ status: "error", output: "", transcript: "", error: "boom" }),
    ];
    await renderPage();
    const [good, failed] = takes.map((take) => item(take.id));
    expect(good.querySelector('[data-part="note"]')!.textContent).toBe(note);
    expect(shownTexts()).toEqual(["kept part", "boom"]);
    expect(failed.querySelector('[data-part="note"]')).toBeNull();
  });

  it("words the note of a cut text in the page's language, naming a server on this computer as such", async () => {
    const chineseNote =
      "服务返回的文字远超这段录音能说出的长度，只保留了开头部分";
    takes = [
      makeTake({ output: "by a provider", error: "cut:provider" }),
      makeTake({ output: "by a local server", error: "cut:local-server" }),
      // Stored in the language of its day, before the back end stored marks.
      makeTake({ output: "stored in Chinese", error: chineseNote }),
      makeTake({ output: "another note", error: "Saved, but not copied." }),
    ];
    const notes = () =>
      takes.map(
        (take) =>
          item(take.id).querySelector('[data-part="note"]')!.textContent,
      );
    await renderPage();
    const provider =
      "The provider sent far more text than this recording could hold; only the beginning was kept.";
    expect(notes()).toEqual([
      provider,
      "The server on this computer sent far more text than this recording could hold; only the beginning was kept.",
      provider,
      "Saved, but not copied.",
    ]);

    act(() => useAppStore.setState({ locale: "zh" }));
    expect(notes()).toEqual([
      chineseNote,
      "本机的识别服务器返回的文字远超这段录音能说出的长度，只保留了开头部分",
      chineseNote,
      "Saved, but not copied.",
    ]);
  });
});

describe("a long history", () => {
  it(
    "draws a step at a time as the column scrolls, then asks for more takes",
    async () => {
      // jsdom lays nothing out: the column is 600 px high, and each drawn take 100 px.
      const drawn = () => document.querySelectorAll("[data-take]").length;
      vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(
        600,
      );
      vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(
        () => drawn() * 100,
      );
      const many = Array.from({ length: 300 }, (_, i) =>
        makeTake({
          createdAt: new Date(
            Date.UTC(2026, 5, 10) - i * 600_000,
          ).toISOString(),
        }),
      );
      backend.on("list_takes", (args) =>
        args!.limit === 300 ? many : [...many, makeTake()],
      );
      await renderPage();
      const column = document.querySelector<HTMLElement>("[data-scroller]")!;
      const scrollTo = (top: number) => {
        column.scrollTop = top;
        fireEvent.scroll(column);
      };
      const step = TAKES_PER_STEP;
      expect(drawn()).toBe(step);
      // 600 px short of the end: not yet.
      scrollTo(step * 100 - 1_200 - 600);
      expect(drawn()).toBe(step);
      scrollTo(step * 100 - 600 - 600);
      expect(drawn()).toBe(2 * step);
      expect(backend.callsOf("list_takes")).toHaveLength(1);
      while (drawn() < 300) scrollTo(drawn() * 100 - 600);
      expect(backend.callsOf("list_takes")).toHaveLength(1);
      scrollTo(drawn() * 100 - 600);
      await settle();
      expect(backend.callsOf("list_takes").map((c) => c.args!.limit)).toEqual([
        300, 600,
      ]);
    },
  );
});
