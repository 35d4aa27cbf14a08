// The palette's list: which actions a query shows, in what order, and how
// the selection moves over them. Kept apart from the view so the rules can be
// read and tested as tables.
import { texts, type Texts } from "../texts";

export type QuickActionId =
  | "search"
  | "start"
  | "history"
  | "settings"
  | "shortcuts"
  | "changeShortcut"
  | "theme";

export type QuickGroup = "groupSearch" | "groupGo" | "groupActions";

export interface QuickAction {
  id: QuickActionId;
  group: QuickGroup;
  label: string;
  keys: readonly string[];
}

const BOTH = [texts.en, texts.zh];

// Every language's label counts, so a user can type either whatever the page
// shows; pinyin and its initials serve Chinese users without an input method.
const ALIASES: { readonly [id in Exclude<QuickActionId, "search">]: readonly string[] } = {
  start: [...BOTH.map((t) => t.app.start), "shouye", "sy", "home"],
  history: [...BOTH.map((t) => t.app.history), "lishi", "ls", "lishijilu"],
  settings: [...BOTH.map((t) => t.app.settings), "shezhi", "sz", "preferences"],
  shortcuts: [...BOTH.map((t) => t.quick.shortcuts), "kuaijiejian", "kjj", "yilan", "keys"],
  changeShortcut: [
    ...BOTH.map((t) => t.quick.changeShortcut),
    "genggaikuaijiejian",
    "ggkjj",
    "genggai",
  ],
  theme: [
    ...BOTH.flatMap((t) => [t.quick.toDark, t.quick.toLight]),
    "主题",
    "外观",
    "深色",
    "浅色",
    "theme",
    "appearance",
    "dark",
    "light",
    "zhuti",
    "waiguan",
    "shense",
    "qianse",
    "moshi",
  ],
};

const squeeze = (text: string) => text.toLowerCase().replace(/\s+/gu, "");

/** Whether an action's texts hold the query, ignoring case and white space. */
export function matches(id: QuickActionId, query: string): boolean {
  const wanted = squeeze(query);
  if (wanted === "" || id === "search") return true;
  return ALIASES[id].some((alias) => squeeze(alias).includes(wanted));
}

/** The visible actions for the typed text, in display order. */
export function quickActions(input: string, dark: boolean, t: Texts): QuickAction[] {
  const query = input.trim();
  const all: QuickAction[] = [
    {
      id: "search",
      group: "groupSearch",
      label: query === "" ? t.quick.searchHistory : t.quick.searchFor(query),
      keys: [],
    },
    { id: "start", group: "groupGo", label: t.app.start, keys: ["Ctrl", "1"] },
    { id: "history", group: "groupGo", label: t.app.history, keys: ["Ctrl", "2"] },
    { id: "settings", group: "groupGo", label: t.app.settings, keys: ["Ctrl", "3"] },
    { id: "shortcuts", group: "groupActions", label: t.quick.shortcuts, keys: ["Ctrl", "/"] },
    { id: "changeShortcut", group: "groupActions", label: t.quick.changeShortcut, keys: [] },
    {
      id: "theme",
      group: "groupActions",
      label: dark ? t.quick.toLight : t.quick.toDark,
      keys: [],
    },
  ];
  return all.filter((action) => matches(action.id, query));
}

/** The selection after an arrow key, wrapping at both ends. */
export function moveSelection(index: number, count: number, step: 1 | -1): number {
  if (count === 0) return 0;
  // An index past the end stands for the last entry.
  const current = Math.min(index, count - 1);
  return (current + step + count) % count;
}
