import { Check, ChevronDown } from "lucide-react";
import { Select as SelectPrimitive } from "radix-ui";
import type { Ref } from "react";
import { cn } from "./cn";

export interface SelectItem {
  value: string;
  label: string;
}

export interface SelectProps {
  value: string | undefined;
  items: readonly SelectItem[];
  onValueChange: (value: string) => void;
  /** Shown while the value names no item. */
  placeholder?: string;
  /** The trigger's classes: its width, mostly. */
  className?: string;
  triggerRef?: Ref<HTMLButtonElement>;
  /** Told when the list opens and closes (a list read afresh on opening). */
  onOpenChange?: (open: boolean) => void;
  "aria-label"?: string;
  "aria-labelledby"?: string;
  "aria-describedby"?: string;
}

/** A single choice from a short list, in the page's widget kit. */
export function Select({
  value,
  items,
  onValueChange,
  placeholder,
  className,
  triggerRef,
  onOpenChange,
  ...aria
}: SelectProps) {
  // A value no item has would leave the trigger blank; the placeholder
  // says there is no choice instead.
  const known = items.some((item) => item.value === value) ? value : "";
  return (
    <SelectPrimitive.Root
      value={known}
      onValueChange={onValueChange}
      onOpenChange={onOpenChange}
    >
      <SelectPrimitive.Trigger
        ref={triggerRef}
        {...aria}
        className={cn(
          "inline-flex h-9 cursor-pointer items-center justify-between gap-2 rounded-md border border-input bg-background px-3 text-[13px] whitespace-nowrap shadow-xs outline-none",
          "focus-visible:ring-[3px] focus-visible:ring-ring/50 data-[placeholder]:text-muted-foreground",
          className,
        )}
      >
        <span className="truncate">
          <SelectPrimitive.Value placeholder={placeholder} />
        </span>
        <SelectPrimitive.Icon asChild>
          <ChevronDown className="size-4 shrink-0 opacity-60" />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content
          position="popper"
          sideOffset={4}
          className="z-50 max-h-(--radix-select-content-available-height) min-w-(--radix-select-trigger-width) overflow-hidden rounded-md border bg-popover text-popover-foreground shadow-md"
        >
          <SelectPrimitive.Viewport className="p-1">
            {items.map((item) => (
              <SelectPrimitive.Item
                key={item.value}
                value={item.value}
                className="relative flex w-full cursor-default items-center rounded-sm py-1.5 pr-8 pl-2 text-[13px] outline-none select-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground"
              >
                <SelectPrimitive.ItemText>{item.label}</SelectPrimitive.ItemText>
                <span className="absolute right-2 flex size-3.5 items-center justify-center">
                  <SelectPrimitive.ItemIndicator>
                    <Check className="size-4" />
                  </SelectPrimitive.ItemIndicator>
                </span>
              </SelectPrimitive.Item>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
