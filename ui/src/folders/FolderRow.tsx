import type { Folder } from "../types";
import type { SidebarActions } from "./CategoriesSidebar";
import { SidebarRow, type MoveTarget } from "./SidebarRow";
import { childrenOf, flattenTree, MAX_DEPTH } from "./tree";
import { useTexts } from "../store";

export interface FolderRowProps {
  folder: Folder;
  depth: number;
  folders: readonly Folder[];
  selected: string | null;
  onSelect: (id: string | null) => void;
  actions: SidebarActions;
}

// Where a category may go: the top level unless it is there, and every
// category that is neither itself nor inside it.
function moveTargets(
  folders: readonly Folder[],
  folder: Folder,
  topLevel: string,
): MoveTarget[] {
  const targets: MoveTarget[] = [];
  if (folder.parentId !== null)
    targets.push({ id: null, name: topLevel, depth: 0 });
  let skipBelow: number | null = null;
  for (const { folder: candidate, depth } of flattenTree(folders)) {
    if (skipBelow !== null && depth > skipBelow) continue;
    skipBelow = null;
    if (candidate.id === folder.id) {
      skipBelow = depth;
      continue;
    }
    if (candidate.id === folder.parentId) continue;
    targets.push({ id: candidate.id, name: candidate.name, depth });
  }
  return targets;
}

/** A category and, while it is expanded, the categories inside it. */
export function FolderRow({
  folder,
  depth,
  folders,
  selected,
  onSelect,
  actions,
}: FolderRowProps) {
  const t = useTexts();
  const children = depth + 1 < MAX_DEPTH ? childrenOf(folders, folder.id) : [];
  const expanded = actions.open.has(folder.id);
  return (
    <>
      <SidebarRow
        label={folder.name}
        depth={depth}
        count={folder.takeCount}
        selected={selected === folder.id}
        onSelect={() => onSelect(folder.id)}
        expandable={children.length > 0}
        expanded={expanded}
        onToggle={() => actions.toggle(folder.id)}
        actions={{
          id: folder.id,
          pinned: actions.pinnedId === folder.id,
          renaming: actions.renaming === folder.id,
          onStartRename: () => actions.setRenaming(folder.id),
          onRenameEnd: (text) => actions.rename(folder, text),
          onPin: () => actions.pin(folder),
          onDelete: () => actions.remove(folder),
          moveTargets: moveTargets(folders, folder, t.folders.topLevel),
          onMove: (parent) => actions.move(folder, parent),
          onDrop: (item) => actions.drop(item, folder),
        }}
      />
      {expanded &&
        children.map((child) => (
          <FolderRow
            key={child.id}
            folder={child}
            depth={depth + 1}
            folders={folders}
            selected={selected}
            onSelect={onSelect}
            actions={actions}
          />
        ))}
    </>
  );
}
