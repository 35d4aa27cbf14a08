// Which of its two views the history opens on, kept across page loads.

export type HistoryMode = "list" | "calendar";

const KEY = "quillowind.history-view";

export function storedMode(): HistoryMode {
  try {
    return localStorage.getItem(KEY) === "calendar" ? "calendar" : "list";
  } catch {
    return "list";
  }
}

export function storeMode(mode: HistoryMode): void {
  try {
    localStorage.setItem(KEY, mode);
  } catch {
    // Storage may be full or refused; the choice is then only for this visit.
  }
}

/** The home page's link to the history always opens the list. */
export function openOnList(): void {
  storeMode("list");
}
