import { CalendarDays, List, Search } from "lucide-react";
import type { Ref } from "react";
import { ancestorsOf } from "../folders/tree";
import { useTexts } from "../store";
import type { Folder } from "../types";
import { cn } from "../widgets/cn";
import { Input } from "../widgets/Input";
import type { HistoryMode } from "./viewChoice";

export interface HistoryHeaderProps {
  mode: HistoryMode;
  onMode: (mode: HistoryMode) => void;
  searching: boolean;
  search: string;
  onSearch: (text: string) => void;
  searchField: Ref<HTMLInputElement>;
  folders: readonly Folder[];
  selected: string | null;
  onSelect: (id: string | null) => void;
}

function Title({
  searching,
  folders,
  selected,
  onSelect,
}: Pick<
  HistoryHeaderProps,
  "searching" | "folders" | "selected" | "onSelect"
>) {
  const t = useTexts();
  if (searching)
    return (
      <h1 className="truncate text-xl font-semibold tracking-tight">
        {t.history.search}
      </h1>
    );
  const current =
    selected === null
      ? undefined
      : folders.find((folder) => folder.id === selected);
  const ancestors = selected === null ? [] : ancestorsOf(folders, selected);
  return (
    <h1 className="flex min-w-0 items-center gap-1 text-xl font-semibold tracking-tight">
      {ancestors.map((folder) => (
        <span
          key={folder.id}
          className="flex min-w-0 items-center gap-1 text-muted-foreground"
        >
          <button
            type="button"
            onClick={() => onSelect(folder.id)}
            className="truncate cursor-pointer rounded outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
          >
            {folder.name}
          </button>
          <span aria-hidden="true">›</span>
        </span>
      ))}
      <span className="truncate">{current?.name ?? t.history.all}</span>
    </h1>
  );
}

export function HistoryHeader(props: HistoryHeaderProps) {
  const t = useTexts();
  const { mode, onMode, search, onSearch, searchField } = props;
  const switchButton = (
    value: HistoryMode,
    label: string,
    Icon: typeof List,
  ) => (
    <button
      type="button"
      aria-pressed={mode === value}
      onClick={() => onMode(value)}
      className={cn(
        "inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md px-2.5 text-[13px] font-medium outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
        mode === value
          ? "bg-background text-foreground shadow-xs"
          : "text-muted-foreground hover:text-foreground",
      )}
    >
      <Icon className="size-3.5" aria-hidden="true" />
      {label}
    </button>
  );
  return (
    <div className="flex shrink-0 items-center gap-3 px-6 pt-5 pb-3">
      <div className="min-w-0 flex-1">
        <Title {...props} />
      </div>
      <div className="flex items-center gap-0.5 rounded-lg bg-muted p-0.5">
        {switchButton("list", t.calendar.list, List)}
        {switchButton("calendar", t.calendar.calendar, CalendarDays)}
      </div>
      <div className="relative w-56">
        <Search
          className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground"
          aria-hidden="true"
        />
        <Input
          ref={searchField}
          type="search"
          value={search}
          placeholder={t.history.search}
          aria-label={t.history.searchLabel}
          onChange={(event) => onSearch(event.target.value)}
          className="h-8 pl-8"
        />
      </div>
    </div>
  );
}
