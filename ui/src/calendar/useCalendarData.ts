// The calendar's data: the usage rows from the earliest day it shows, and the
// chosen day's takes. Each is asked again when what it depends on changes or
// the back end says the history, the takes or the categories changed; an
// answer that a newer request has overtaken is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Api, errorText, Events } from "../api";
import { listen } from "../bridge";
import type { Take, UsageEntry } from "../types";
import { dayBounds } from "./usage";

// "folders" too: deleting a category deletes the takes filed in it.
const RELOADING_AREAS = new Set(["history", "takes", "folders"]);

// The last rows loaded, shown at once when the calendar opens again while it
// asks afresh. They live as long as the page.
let cachedRows: UsageEntry[] = [];

/** Forgets the page-wide rows (a fresh page has none). */
export function forgetUsageCache(): void {
  cachedRows = [];
}

export interface CalendarData {
  rows: UsageEntry[];
  /** The chosen day's takes; null until they arrive. */
  takes: Take[] | null;
  reloadTakes: () => void;
}

/** `from`: the UTC text of the earliest local midnight shown; `day`: the chosen day. */
export function useCalendarData(from: string, day: Date): CalendarData {
  const [rows, setRows] = useState<UsageEntry[]>(cachedRows);
  const [takes, setTakes] = useState<{ key: string; takes: Take[] } | null>(
    null,
  );
  const rowRequests = useRef(0);
  const takeRequests = useRef(0);
  const { from: dayFrom, to: dayTo } = dayBounds(day);

  const loadRows = useCallback(async () => {
    const request = ++rowRequests.current;
    try {
      const next = await Api.usageSince(from);
      if (request !== rowRequests.current) return;
      setRows(next);
      cachedRows = next;
    } catch (failure) {
      if (request === rowRequests.current) toast.error(errorText(failure));
    }
  }, [from]);

  const loadTakes = useCallback(async () => {
    const request = ++takeRequests.current;
    try {
      const next = await Api.takesBetween(dayFrom, dayTo);
      if (request === takeRequests.current)
        setTakes({ key: dayFrom, takes: next });
    } catch (failure) {
      if (request === takeRequests.current) toast.error(errorText(failure));
    }
  }, [dayFrom, dayTo]);

  useEffect(() => void loadRows(), [loadRows]);
  useEffect(() => void loadTakes(), [loadTakes]);

  const latest = useRef({ loadRows, loadTakes });
  latest.current = { loadRows, loadTakes };
  useEffect(
    () =>
      listen<string>(Events.dataChanged, (area) => {
        if (!RELOADING_AREAS.has(area)) return;
        void latest.current.loadRows();
        void latest.current.loadTakes();
      }),
    [],
  );

  const reloadTakes = useCallback(() => void latest.current.loadTakes(), []);
  return {
    rows,
    // Takes of a day chosen before are not this day's.
    takes: takes !== null && takes.key === dayFrom ? takes.takes : null,
    reloadTakes,
  };
}
