import {
  Ellipsis,
  FolderInput,
  FolderMinus,
  Pencil,
  Trash2,
} from "lucide-react";
import { useRef } from "react";
import { flattenTree } from "../folders/tree";
import { useTexts } from "../store";
import type { Folder, Take } from "../types";
import { Button } from "../widgets/Button";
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

export interface TakeMenuProps {
  take: Take;
  failed: boolean;
  folders: readonly Folder[];
  onOpenChange: (open: boolean) => void;
  onEdit: () => void;
  onMove: (folderId: string | null) => void;
  onDelete: () => void;
}

/** "More actions": every action of a take, and the keyboard's way to move it. */
export function TakeMenu({
  take,
  failed,
  folders,
  onOpenChange,
  onEdit,
  onMove,
  onDelete,
}: TakeMenuProps) {
  const t = useTexts();
  // Edit opens the editor only once the menu has closed: the open menu keeps
  // the focus inside itself, and on closing it would hand it back to its
  // button, away from the field.
  const editChosen = useRef(false);
  const tree = flattenTree(folders);
  return (
    <DropdownMenu onOpenChange={onOpenChange}>
      <DropdownMenuTrigger asChild>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t.history.moreActions}
        >
          <Ellipsis aria-hidden="true" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent
        align="end"
        onCloseAutoFocus={(event) => {
          if (!editChosen.current) return;
          editChosen.current = false;
          event.preventDefault();
          onEdit();
        }}
      >
        {!failed && (
          <DropdownMenuItem
            onSelect={() => {
              editChosen.current = true;
            }}
          >
            <Pencil aria-hidden="true" />
            {t.common.edit}
          </DropdownMenuItem>
        )}
        <DropdownMenuSub>
          <DropdownMenuSubTrigger disabled={tree.length === 0}>
            <FolderInput aria-hidden="true" />
            {t.history.moveTo}
          </DropdownMenuSubTrigger>
          <DropdownMenuSubContent className="min-w-[12rem]">
            {tree.map(({ folder, depth }) => (
              <DropdownMenuItem
                key={folder.id}
                disabled={folder.id === take.folderId}
                style={{ paddingLeft: 8 + 12 * depth }}
                onSelect={() => onMove(folder.id)}
              >
                <span className="truncate">{folder.name}</span>
              </DropdownMenuItem>
            ))}
          </DropdownMenuSubContent>
        </DropdownMenuSub>
        {take.folderId !== null && (
          <DropdownMenuItem onSelect={() => onMove(null)}>
            <FolderMinus aria-hidden="true" />
            {t.history.removeFromCategory}
          </DropdownMenuItem>
        )}
        <DropdownMenuSeparator />
        <DropdownMenuItem variant="destructive" onSelect={onDelete}>
          <Trash2 aria-hidden="true" />
          {t.history.deleteMenu}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
