import { X } from "lucide-react";
import { useTexts } from "../store";
import { cn } from "../widgets/cn";
import { useRowLabel } from "../widgets/SettingsLayout";
import { formatShortcut, refusalHint } from "./keys";
import { useShortcutCapture } from "./ShortcutCapture";

export interface ShortcutFieldProps {
  value: string | null;
  onChange: (text: string | null) => void;
  /** Offers a clear button: the value may be nothing. */
  allowEmpty?: boolean;
  allowBareKey?: boolean;
  singleKey?: boolean;
  /** The accessible name of the field's button; in a settings row, the row names it. */
  label?: string;
}

/** The settings control that shows a shortcut and records a new one. */
export function ShortcutField({
  value,
  onChange,
  allowEmpty = false,
  allowBareKey = false,
  singleKey = false,
  label,
}: ShortcutFieldProps) {
  const t = useTexts();
  const rowLabel = useRowLabel();
  const capture = useShortcutCapture({ onChange, allowBareKey, singleKey });
  const { listening, rejected } = capture;
  const shown = listening
    ? rejected
      ? refusalHint(t, rejected)
      : t.shortcut.pressKeys
    : formatShortcut(value, t);
  const clearable = allowEmpty && !!value && !listening;
  return (
    <div
      ref={(element) => {
        capture.root.current = element;
      }}
      className="relative w-56"
    >
      <button
        type="button"
        {...(label !== undefined ? { "aria-label": label } : rowLabel)}
        data-listening={listening || undefined}
        onClick={() => (listening ? capture.stop() : capture.start())}
        onBlur={() => capture.stop()}
        className={cn(
          "flex h-9 w-56 cursor-pointer items-center rounded-md border border-input bg-background px-3 font-mono text-[13px] shadow-xs outline-none transition-[color,box-shadow]",
          "focus-visible:ring-[3px] focus-visible:ring-ring/50",
          listening && "ring-2 ring-primary",
          !listening && !value && "text-muted-foreground",
          clearable && "pr-8",
        )}
      >
        <span className="truncate">{shown}</span>
      </button>
      {clearable && (
        <button
          type="button"
          aria-label={t.shortcut.clear}
          onClick={() => onChange(null)}
          className="absolute top-1/2 right-1.5 inline-flex size-6 -translate-y-1/2 cursor-pointer items-center justify-center rounded text-muted-foreground outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
        >
          <X className="size-3.5" />
        </button>
      )}
    </div>
  );
}
