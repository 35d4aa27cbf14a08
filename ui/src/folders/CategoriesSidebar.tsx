import { Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { useAppStore, useTexts } from "../store";
import type { Folder } from "../types";
import { cn } from "../widgets/cn";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { IconButton } from "../widgets/IconButton";
import type { DragItem } from "./drag";
import { FolderRow } from "./FolderRow";
import { SidebarRow } from "./SidebarRow";
import { ancestorsOf, childrenOf, subtreeSize } from "./tree";

export interface CategoriesSidebarProps {
  folders: readonly Folder[];
  loaded?: boolean;
  selected: string | null;
  onSelect: (id: string | null) => void;
  onChanged: () => void;
  className?: string;
}

/** The shared work of every row's actions, kept here where the state is. */
export interface SidebarActions {
  open: ReadonlySet<string>;
  renaming: string | null;
  pinnedId: string | null;
  toggle: (id: string) => void;
  setRenaming: (id: string | null) => void;
  rename: (folder: Folder, text: string) => void;
  pin: (folder: Folder) => void;
  remove: (folder: Folder) => void;
  move: (folder: Folder, parent: string | null) => void;
  drop: (item: DragItem, target: Folder) => void;
}

async function attempt(action: () => Promise<unknown>): Promise<boolean> {
  try {
    await action();
    return true;
  } catch (failure) {
    toast.error(errorText(failure));
    return false;
  }
}

export function CategoriesSidebar({
  folders,
  loaded = true,
  selected,
  onSelect,
  onChanged,
  className,
}: CategoriesSidebarProps) {
  const t = useTexts();
  const pinnedId = useAppStore(
    (state) => state.settings?.currentFolderId ?? null,
  );
  const patchSettings = useAppStore((state) => state.patchSettings);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [asking, setAsking] = useState<Folder | null>(null);

  // The selected row must be visible: its ancestors open.
  useEffect(() => {
    if (selected === null) return;
    const ancestors = ancestorsOf(folders, selected);
    if (ancestors.every((folder) => open.has(folder.id))) return;
    setOpen(
      (current) =>
        new Set([...current, ...ancestors.map((folder) => folder.id)]),
    );
    // `open` is read, not followed: a row the user closes stays closed.
  }, [selected, folders]);

  const create = async () => {
    const parent = selected;
    let made: Folder;
    try {
      made = await Api.createFolder(parent, t.folders.new);
    } catch (failure) {
      toast.error(errorText(failure));
      return;
    }
    if (parent !== null) setOpen((current) => new Set([...current, parent]));
    onChanged();
    // The reload brings the row, which opens with its name ready to be typed over.
    setRenaming(made.id);
  };

  const deleteNow = async (folder: Folder, recursive: boolean) => {
    if (!(await attempt(() => Api.deleteFolder(folder.id, recursive)))) return;
    const inside =
      selected !== null &&
      (selected === folder.id ||
        ancestorsOf(folders, selected).some((f) => f.id === folder.id));
    if (inside) onSelect(null);
    onChanged();
    // Deleting the category new takes go to clears that setting.
    try {
      const settings = await Api.getSettings();
      useAppStore.setState({ settings });
    } catch (failure) {
      toast.error(errorText(failure));
    }
  };

  const actions: SidebarActions = {
    open,
    renaming,
    pinnedId,
    toggle: (id) =>
      setOpen((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    setRenaming,
    rename: (folder, text) => {
      setRenaming(null);
      if (text === "" || text === folder.name) return;
      void attempt(() => Api.renameFolder(folder.id, text)).then(
        (ok) => ok && onChanged(),
      );
    },
    pin: (folder) => {
      // A refused save is toasted by the store itself, which also puts the
      // stored pin back.
      patchSettings({
        currentFolderId: pinnedId === folder.id ? null : folder.id,
      }).catch(() => {});
    },
    remove: (folder) => {
      if (folder.takeCount > 0 || folder.folderCount > 0) setAsking(folder);
      else void deleteNow(folder, false);
    },
    move: (folder, parent) => {
      void attempt(() => Api.moveFolder(folder.id, parent)).then(
        (ok) => ok && onChanged(),
      );
    },
    drop: (item, target) => {
      const move =
        item.kind === "take"
          ? () => Api.moveTake(item.id, target.id)
          : () => Api.moveFolder(item.id, target.id);
      void attempt(move).then((ok) => ok && onChanged());
    },
  };

  const size = asking ? subtreeSize(folders, asking) : null;

  return (
    <aside
      aria-label={t.folders.heading}
      className={cn(
        "flex w-56 shrink-0 flex-col border-r border-sidebar-border bg-sidebar text-sidebar-foreground",
        className,
      )}
    >
      <div className="flex h-12 shrink-0 items-center justify-between pr-2 pl-4">
        <h2 className="text-[12px] font-medium text-muted-foreground">
          {t.folders.heading}
        </h2>
        <IconButton
          label={t.folders.new}
          icon={<Plus aria-hidden="true" />}
          onClick={() => void create()}
        />
      </div>
      <nav className="min-h-0 flex-1 overflow-y-auto px-2 pb-28">
        <SidebarRow
          label={t.history.all}
          depth={0}
          selected={selected === null}
          onSelect={() => onSelect(null)}
        />
        {childrenOf(folders, null).map((folder) => (
          <FolderRow
            key={folder.id}
            folder={folder}
            depth={0}
            folders={folders}
            selected={selected}
            onSelect={onSelect}
            actions={actions}
          />
        ))}
        {loaded && folders.length === 0 && (
          <p className="px-2 py-3 text-[12px] text-muted-foreground">
            {t.folders.none}
          </p>
        )}
      </nav>
      <ConfirmDialog
        open={asking !== null}
        onOpenChange={(isOpen) => !isOpen && setAsking(null)}
        title={asking ? t.folders.deleteTitle(asking.name) : ""}
        body={size ? t.folders.deleteBody(size.takes, size.categories) : ""}
        confirm={t.folders.deleteConfirm}
        onConfirm={() => {
          if (asking) void deleteNow(asking, true);
        }}
      />
    </aside>
  );
}
