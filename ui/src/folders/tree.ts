// Walks over the loaded category list. The list comes from the back end and
// may be out of date or, after a bad write, hold a loop: every walk upwards
// stops after a fixed number of steps or at an id it has already seen, and
// every walk downwards visits a category at most once.
import type { Folder } from "../types";

/** No category chain the back end builds is deeper than this. */
export const MAX_DEPTH = 64;

/** The categories directly under `parent` (null = the top level), in list order. */
export function childrenOf(
  folders: readonly Folder[],
  parent: string | null,
): Folder[] {
  return folders.filter((folder) => folder.parentId === parent);
}

/**
 * The loaded ancestors of `id`, top-most first, without `id` itself. The walk
 * ends at the top, at an id that is not loaded, at an id seen before, or after
 * `MAX_DEPTH` steps.
 */
export function ancestorsOf(folders: readonly Folder[], id: string): Folder[] {
  const byId = new Map(folders.map((folder) => [folder.id, folder]));
  const seen = new Set([id]);
  const chain: Folder[] = [];
  let current = byId.get(id)?.parentId ?? null;
  for (
    let step = 0;
    step < MAX_DEPTH && current !== null && !seen.has(current);
    step++
  ) {
    const folder = byId.get(current);
    if (!folder) break;
    seen.add(current);
    chain.push(folder);
    current = folder.parentId;
  }
  return chain.reverse();
}

export interface TreeEntry {
  folder: Folder;
  depth: number;
}

/** Every category reachable from the top, depth first, children in list order. */
export function flattenTree(folders: readonly Folder[]): TreeEntry[] {
  const out: TreeEntry[] = [];
  const seen = new Set<string>();
  const visit = (parent: string | null, depth: number) => {
    if (depth >= MAX_DEPTH) return;
    for (const folder of childrenOf(folders, parent)) {
      if (seen.has(folder.id)) continue;
      seen.add(folder.id);
      out.push({ folder, depth });
      visit(folder.id, depth + 1);
    }
  };
  visit(null, 0);
  return out;
}

export interface SubtreeSize {
  /** Takes filed anywhere inside, the category's own included. */
  takes: number;
  /** Categories below it, at every depth. */
  categories: number;
}

/** What deleting `root` takes with it, as far as the loaded list knows. */
export function subtreeSize(
  folders: readonly Folder[],
  root: Folder,
): SubtreeSize {
  const size: SubtreeSize = { takes: root.takeCount, categories: 0 };
  const seen = new Set([root.id]);
  let level = [root.id];
  for (let depth = 0; depth < MAX_DEPTH && level.length > 0; depth++) {
    const next: string[] = [];
    for (const folder of folders) {
      if (folder.parentId === null || !level.includes(folder.parentId))
        continue;
      if (seen.has(folder.id)) continue;
      seen.add(folder.id);
      size.categories++;
      size.takes += folder.takeCount;
      next.push(folder.id);
    }
    level = next;
  }
  // The counts the list carries about direct children stand in for children
  // it has not loaded yet.
  return { ...size, categories: Math.max(size.categories, root.folderCount) };
}
