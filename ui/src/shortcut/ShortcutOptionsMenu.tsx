import { Eye, EyeOff, Keyboard } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import type { ReactNode } from "react";
import { useTexts } from "../store";
import { cn } from "../widgets/cn";

export interface ShortcutOptionsMenuProps {
  trigger: ReactNode;
  header?: ReactNode;
  showHelp: boolean;
  onChange?: () => void;
  onToggleHelp: () => void;
}

const ITEM =
  "flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 text-[13px] outline-none select-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground [&_svg]:size-4 [&_svg]:text-muted-foreground";

/** The small menu of shortcut options on the start page. */
export function ShortcutOptionsMenu({
  trigger,
  header,
  showHelp,
  onChange,
  onToggleHelp,
}: ShortcutOptionsMenuProps) {
  const t = useTexts();
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>{trigger}</DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          side="bottom"
          align={showHelp ? "start" : "end"}
          sideOffset={6}
          className={cn(
            "z-50 rounded-md border bg-popover p-1 text-popover-foreground shadow-md",
            header !== undefined ? "w-64" : "min-w-44",
          )}
        >
          {header !== undefined && (
            <>
              <div className="px-2 py-1.5 text-[12px] text-muted-foreground">
                {header}
              </div>
              <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />
            </>
          )}
          {onChange && (
            <DropdownMenu.Item className={ITEM} onSelect={onChange}>
              <Keyboard />
              {t.start.changeShortcut}
            </DropdownMenu.Item>
          )}
          <DropdownMenu.Item className={ITEM} onSelect={onToggleHelp}>
            {showHelp ? <EyeOff /> : <Eye />}
            {showHelp ? t.start.hideHelp : t.start.showHelp}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
