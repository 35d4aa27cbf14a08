import { Ellipsis, Trash2 } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { useTexts } from "../store";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "../widgets/DropdownMenu";
import type { DayLabel } from "./days";

export interface DayHeaderProps {
  label: DayLabel;
  /** The ids of exactly the takes listed under this heading. */
  ids: readonly string[];
  onChanged: () => void;
}

/** One day's heading, with the action that deletes the day's listed takes. */
export function DayHeader({ label, ids, onChanged }: DayHeaderProps) {
  const t = useTexts();
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);

  const deleteDay = async () => {
    try {
      await Api.deleteTakes([...ids]);
    } catch (failure) {
      toast.error(errorText(failure));
      return;
    }
    onChanged();
  };

  return (
    <header
      data-part="day"
      className="group sticky top-0 z-10 flex h-9 items-center gap-2 bg-background pl-7"
    >
      <h2 className="text-[13px] font-semibold">{label.heading}</h2>
      <span className="text-[12px] text-muted-foreground">
        {t.history.count(ids.length)}
      </span>
      <DropdownMenu onOpenChange={setMenuOpen}>
        <DropdownMenuTrigger asChild>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={t.history.dayActions(label.name)}
            className={cn(
              "size-7 opacity-0 group-hover:opacity-100 focus-visible:opacity-100",
              menuOpen && "opacity-100",
            )}
          >
            <Ellipsis aria-hidden="true" />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start">
          <DropdownMenuItem
            variant="destructive"
            onSelect={() => setConfirming(true)}
          >
            <Trash2 aria-hidden="true" />
            {t.common.delete}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={t.history.deleteDayTitle(label.name)}
        body={t.history.deleteDayBody(ids.length)}
        onConfirm={() => void deleteDay()}
      />
    </header>
  );
}
