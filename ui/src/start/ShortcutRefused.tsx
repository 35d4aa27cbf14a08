import { shortcutKeys } from "../shortcut/keys";
import { useAppStore, useTexts } from "../store";
import { cn } from "../widgets/cn";
import { withKeys } from "../widgets/KeyCaps";

const LINK =
  "cursor-pointer font-medium text-foreground underline-offset-2 hover:underline";

/**
 * The main shortcut the back end could not register, while the settings hold
 * it; null otherwise. A shortcut just captured is shown before the back end
 * has tried it, and an older refusal says nothing about it.
 */
export function useRefusedShortcut(): string | null {
  return useAppStore((state) => {
    const refused = state.refusedShortcut;
    // A settings document without a main shortcut (or one not read yet) holds none.
    const stored = (state.settings?.mainShortcut ?? "").trim();
    return refused !== null && refused === stored ? refused : null;
  });
}

export interface ShortcutRefusedProps {
  shortcut: string;
  onOpenSettings: () => void;
  className?: string;
}

/** Says that pressing the shortcut does nothing, and where to choose another. */
export function ShortcutRefused({
  shortcut,
  onOpenSettings,
  className,
}: ShortcutRefusedProps) {
  const t = useTexts();
  // Chinese runs the link on after the full stop; English leaves a space.
  const gap = useAppStore((state) => (state.locale === "zh" ? "" : " "));
  return (
    <p
      data-part="shortcut-refused"
      className={cn(
        "m-0 max-w-[448px] text-center text-sm text-foreground",
        className,
      )}
    >
      {withKeys(t.start.shortcutRefused, shortcutKeys(shortcut, t))}
      {gap}
      <button type="button" className={LINK} onClick={onOpenSettings}>
        {t.start.chooseAnother}
      </button>
    </p>
  );
}
