import {
  ChevronRight,
  Ellipsis,
  FolderInput,
  Pencil,
  Pin,
  PinOff,
  Trash2,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTexts } from "../store";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from "../widgets/DropdownMenu";
import { Input } from "../widgets/Input";
import { carriesItem, droppedItem, startDrag, type DragItem } from "./drag";

export interface MoveTarget {
  id: string | null;
  name: string;
  depth: number;
}

/** What a category's row can do; "All" has none of it. */
export interface RowActions {
  pinned: boolean;
  renaming: boolean;
  onStartRename: () => void;
  onRenameEnd: (text: string) => void;
  onPin: () => void;
  onDelete: () => void;
  /** The places the category may move to, the menu's stand-in for dragging. */
  moveTargets: readonly MoveTarget[];
  onMove: (parent: string | null) => void;
  /** The id this row drags and receives drops for. */
  id: string;
  onDrop: (item: DragItem) => void;
}

export interface SidebarRowProps {
  label: string;
  depth: number;
  count?: number;
  selected: boolean;
  onSelect: () => void;
  expandable?: boolean;
  expanded?: boolean;
  onToggle?: () => void;
  actions?: RowActions;
}

function RenameField({
  initial,
  onEnd,
}: {
  initial: string;
  onEnd: (text: string) => void;
}) {
  const field = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  // Enter and Escape unmount the field, and the blur of that must not end it twice.
  const end = (text: string) => {
    if (ended.current) return;
    ended.current = true;
    onEnd(text);
  };
  return (
    <Input
      ref={field}
      defaultValue={initial}
      aria-label={initial}
      className="h-7 px-2 text-[13px] md:text-[13px]"
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          end(event.currentTarget.value.trim());
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          end("");
        }
      }}
      onBlur={(event) => end(event.currentTarget.value.trim())}
    />
  );
}

function RowMenu({ label, actions }: { label: string; actions: RowActions }) {
  const t = useTexts();
  const [open, setOpen] = useState(false);
  // Renaming starts once the menu has closed: the open menu keeps the focus
  // inside itself, and on closing it would take it back from the field.
  const renameChosen = useRef(false);
  return (
    <DropdownMenu open={open} onOpenChange={setOpen}>
      <DropdownMenuTrigger asChild>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t.folders.actions(label)}
          className={cn(
            "size-6 opacity-0 group-hover/row:opacity-100 focus-visible:opacity-100",
            open && "opacity-100",
          )}
        >
          <Ellipsis aria-hidden="true" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent
        align="start"
        className="min-w-[13rem]"
        onCloseAutoFocus={(event) => {
          if (!renameChosen.current) return;
          renameChosen.current = false;
          event.preventDefault();
          actions.onStartRename();
        }}
      >
        <DropdownMenuItem onSelect={actions.onPin}>
          {actions.pinned ? (
            <PinOff aria-hidden="true" />
          ) : (
            <Pin aria-hidden="true" />
          )}
          {actions.pinned ? t.folders.stopSavingHere : t.folders.saveHere}
        </DropdownMenuItem>
        <DropdownMenuItem
          onSelect={() => {
            renameChosen.current = true;
          }}
        >
          <Pencil aria-hidden="true" />
          {t.common.rename}
        </DropdownMenuItem>
        <DropdownMenuSub>
          <DropdownMenuSubTrigger disabled={actions.moveTargets.length === 0}>
            <FolderInput aria-hidden="true" />
            {t.folders.moveTo}
          </DropdownMenuSubTrigger>
          <DropdownMenuSubContent className="min-w-[12rem]">
            {actions.moveTargets.map((target) => (
              <DropdownMenuItem
                key={target.id ?? ""}
                style={{ paddingLeft: 8 + 12 * target.depth }}
                onSelect={() => actions.onMove(target.id)}
              >
                <span className="truncate">{target.name}</span>
              </DropdownMenuItem>
            ))}
          </DropdownMenuSubContent>
        </DropdownMenuSub>
        <DropdownMenuSeparator />
        <DropdownMenuItem variant="destructive" onSelect={actions.onDelete}>
          <Trash2 aria-hidden="true" />
          {t.common.delete}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** One line of the sidebar: "All" or a category. */
export function SidebarRow({
  label,
  depth,
  count = 0,
  selected,
  onSelect,
  expandable = false,
  expanded = false,
  onToggle,
  actions,
}: SidebarRowProps) {
  const t = useTexts();
  const [dragOver, setDragOver] = useState(false);
  const indent = { paddingLeft: 8 + 12 * depth };
  const base = cn(
    "group/row flex h-8 items-center gap-1 rounded-md pr-1 text-sidebar-foreground",
    selected
      ? "bg-sidebar-accent text-sidebar-accent-foreground"
      : "hover:bg-sidebar-accent/50",
    dragOver && "bg-primary/15 ring-2 ring-primary",
  );

  if (actions?.renaming) {
    return (
      <div data-row={actions.id} className={base} style={indent}>
        <RenameField initial={label} onEnd={actions.onRenameEnd} />
      </div>
    );
  }

  const rename = actions ? () => actions.onStartRename() : undefined;
  const dropProps = actions
    ? {
        onDragOver: (event: React.DragEvent) => {
          if (!carriesItem(event)) return;
          event.preventDefault();
          event.dataTransfer.dropEffect = "move";
          setDragOver(true);
        },
        onDragLeave: () => setDragOver(false),
        onDrop: (event: React.DragEvent) => {
          event.preventDefault();
          setDragOver(false);
          const item = droppedItem(event);
          if (item && item.id !== actions.id) actions.onDrop(item);
        },
      }
    : {};

  return (
    <div
      data-row={actions?.id ?? "all"}
      aria-current={selected ? "true" : undefined}
      className={base}
      style={indent}
      draggable={actions !== undefined}
      onDragStart={
        actions
          ? (event) =>
              startDrag(event, { kind: "folder", id: actions.id }, label)
          : undefined
      }
      {...dropProps}
    >
      <button
        type="button"
        onClick={onSelect}
        onDoubleClick={rename}
        className="flex min-w-0 cursor-pointer items-center gap-1 rounded text-left text-[13px] outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
      >
        <span className="truncate">{label}</span>
        {actions?.pinned && (
          <Pin
            role="img"
            aria-label={t.folders.pinned}
            className="size-3 shrink-0 -rotate-45 text-muted-foreground"
          />
        )}
      </button>
      {expandable && (
        <button
          type="button"
          aria-label={
            expanded ? t.folders.collapse(label) : t.folders.expand(label)
          }
          aria-expanded={expanded}
          onClick={onToggle}
          className="flex size-5 shrink-0 cursor-pointer items-center justify-center rounded text-muted-foreground outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
        >
          <ChevronRight
            className={cn(
              "size-3.5 transition-transform",
              expanded && "rotate-90",
            )}
          />
        </button>
      )}
      <div
        aria-hidden="true"
        onClick={onSelect}
        onDoubleClick={rename}
        className="flex h-full min-w-2 flex-1 cursor-pointer items-center justify-end"
      >
        {count > 0 && <Count value={count} />}
      </div>
      {actions && <RowMenu label={label} actions={actions} />}
    </div>
  );
}

function Count({ value }: { value: number }): ReactNode {
  return (
    <span className="machine text-[12px] font-medium text-muted-foreground tabular-nums">
      {value}
    </span>
  );
}
