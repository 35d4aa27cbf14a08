import { useEffect, useRef, useState } from "react";
import { CalendarView } from "../calendar/CalendarView";
import { CategoriesSidebar } from "../folders/CategoriesSidebar";
import { useAppStore, useTexts } from "../store";
import { HistoryHeader } from "./HistoryHeader";
import { TakeList } from "./TakeList";
import { useHistoryData } from "./useHistoryData";
import { storedMode, storeMode, type HistoryMode } from "./viewChoice";

/** The history: categories at the left, the takes or the calendar beside them. */
export function HistoryPage() {
  const t = useTexts();
  const [mode, setModeState] = useState<HistoryMode>(storedMode);
  const [selected, setSelected] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const searchField = useRef<HTMLInputElement>(null);
  const data = useHistoryData(selected, search);
  const request = useAppStore((state) => state.request);

  const setMode = (next: HistoryMode) => {
    setModeState(next);
    storeMode(next);
  };

  // The quick actions' search lands here.
  useEffect(() => {
    if (request?.kind !== "search") return;
    useAppStore.getState().setRequest(null);
    setSearch(request.query);
    setMode("list");
    searchField.current?.focus();
  }, [request]);

  // A selected category that a reload no longer lists was deleted, itself or
  // with an ancestor, from either view (in the calendar the sidebar is told
  // nothing is selected, so it cannot say so): the list falls back to All.
  const selectedGone =
    selected !== null &&
    data.loaded &&
    !data.folders.some((folder) => folder.id === selected);
  useEffect(() => {
    if (selectedGone) setSelected(null);
  }, [selectedGone]);

  const searching = mode === "list" && search.trim() !== "";
  const select = (id: string | null) => {
    setSelected(id);
    setMode("list");
  };

  let body;
  if (mode === "calendar") {
    body = <CalendarView folders={data.folders} onChanged={data.reload} />;
  } else if (!data.loaded) {
    body = null;
  } else if (data.takes.length === 0) {
    body = (
      <p className="pt-24 text-center text-[13px] text-muted-foreground">
        {searching ? t.history.nothingMatches : t.history.nothingYet}
      </p>
    );
  } else {
    body = (
      <TakeList
        takes={data.takes}
        folders={data.folders}
        showFolder={selected === null || searching}
        filterKey={data.filterKey}
        onChanged={data.reload}
        more={data.more}
        onMore={data.loadMore}
      />
    );
  }

  return (
    <div className="flex h-full min-h-0">
      <CategoriesSidebar
        folders={data.folders}
        loaded={data.loaded}
        selected={mode === "list" ? selected : null}
        onSelect={select}
        onChanged={data.reload}
      />
      <section className="flex min-w-0 flex-1 flex-col">
        <HistoryHeader
          mode={mode}
          onMode={(next) => {
            if (next === "calendar") setSearch("");
            setMode(next);
          }}
          searching={searching}
          search={search}
          onSearch={(text) => {
            setSearch(text);
            if (text.trim() !== "" && mode === "calendar") setMode("list");
          }}
          searchField={searchField}
          folders={data.folders}
          selected={selected}
          onSelect={select}
        />
        {/* A column of its own for each view: sharing one, the list opened
            at the calendar's scroll position, its newest takes above it. */}
        <div
          key={mode}
          data-scroller
          className="min-h-0 flex-1 overflow-y-auto pb-28"
        >
          {body}
        </div>
      </section>
    </div>
  );
}
