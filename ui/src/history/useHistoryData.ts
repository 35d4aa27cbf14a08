// The history's data: categories and takes, loaded together, with the search
// delay and a counter that drops every answer a newer request has overtaken.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Api, errorText, Events } from "../api";
import { listen } from "../bridge";
import type { Folder, Take } from "../types";

export const SEARCH_DELAY_MS = 200;
/** Takes asked for at once; scrolling to the end asks for this many more. */
export const PAGE_OF_TAKES = 300;

const RELOADING_AREAS = new Set(["history", "takes", "folders"]);

interface Snapshot {
  folders: Folder[];
  takes: Take[];
}

const same = (a: unknown, b: unknown) =>
  JSON.stringify(a) === JSON.stringify(b);

// A reload mostly answers what is shown already. Records that did not change
// keep their identity, so the list redraws only the takes that did.
function keepUnchanged<T extends { id: string }>(
  previous: T[],
  next: T[],
): T[] {
  const before = new Map(previous.map((record) => [record.id, record]));
  const merged = next.map((record) => {
    const old = before.get(record.id);
    return old && same(old, record) ? old : record;
  });
  const unchanged =
    merged.length === previous.length &&
    merged.every((record, i) => record === previous[i]);
  return unchanged ? previous : merged;
}

// The last unfiltered load, for the next visit to start from while it loads
// afresh. It lives as long as the page.
let cache: Snapshot | null = null;

/** Forgets the page-wide cache (a fresh page has none). */
export function forgetHistoryCache(): void {
  cache = null;
}

export interface HistoryData {
  folders: Folder[];
  takes: Take[];
  loaded: boolean;
  /** Names the category and search the shown takes were loaded for. */
  filterKey: string;
  /** Whether the back end may hold more takes than were asked for. */
  more: boolean;
  reload: () => void;
  loadMore: () => void;
}

export function useHistoryData(
  selected: string | null,
  search: string,
): HistoryData {
  const [folders, setFolders] = useState<Folder[]>(() => cache?.folders ?? []);
  const [takes, setTakes] = useState<Take[]>(() => cache?.takes ?? []);
  const [loaded, setLoaded] = useState(cache !== null);
  // The filter the shown takes answer; it changes only when they arrive.
  const [filterKey, setFilterKey] = useState("");
  const [limit, setLimit] = useState(PAGE_OF_TAKES);
  const requests = useRef(0);

  const load = useCallback(async () => {
    const request = ++requests.current;
    const unfiltered =
      selected === null && search === "" && limit === PAGE_OF_TAKES;
    try {
      const [nextFolders, nextTakes] = await Promise.all([
        Api.allFolders(),
        Api.listTakes(selected, limit, search === "" ? null : search),
      ]);
      // A newer request is on its way: this answer is for a question no one asks any more.
      if (request !== requests.current) return;
      setFolders((previous) => keepUnchanged(previous, nextFolders));
      setTakes((previous) => keepUnchanged(previous, nextTakes));
      setFilterKey(`${selected ?? ""}\u0000${search}`);
      setLoaded(true);
      if (unfiltered) cache = { folders: nextFolders, takes: nextTakes };
    } catch (failure) {
      if (request === requests.current) toast.error(errorText(failure));
    }
  }, [selected, search, limit]);

  const latest = useRef(load);
  latest.current = load;

  // A new filter starts again from the first page.
  useEffect(() => setLimit(PAGE_OF_TAKES), [selected, search]);

  useEffect(() => {
    if (search === "") {
      void load();
      return;
    }
    // Typing bumps the counter at once, so an answer to an earlier text that
    // lands during the delay is dropped too.
    requests.current++;
    const timer = setTimeout(() => void load(), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [load, search]);

  useEffect(
    () =>
      listen<string>(Events.dataChanged, (area) => {
        if (RELOADING_AREAS.has(area)) void latest.current();
      }),
    [],
  );

  const reload = useCallback(() => void latest.current(), []);
  const more = takes.length >= limit;
  const loadMore = useCallback(() => {
    if (more) setLimit((current) => current + PAGE_OF_TAKES);
  }, [more]);

  return { folders, takes, loaded, filterKey, more, reload, loadMore };
}
