import { House, ScrollText, Settings, type LucideIcon } from "lucide-react";
import { useTexts } from "../store";
import { cn } from "../widgets/cn";
import { Tooltip } from "../widgets/Tooltip";
import type { View } from "./platform";

interface DockProps {
  view: View;
  onSelect: (view: View) => void;
}

interface ItemProps extends DockProps {
  item: View;
  label: string;
  icon: LucideIcon;
}

function DockItem({ item, label, icon: Icon, view, onSelect }: ItemProps) {
  const active = item === view;
  return (
    <Tooltip content={label}>
      <button
        type="button"
        data-tour={`dock-${item}`}
        aria-label={label}
        aria-current={active ? "page" : undefined}
        onClick={() => {
          if (!active) onSelect(item);
        }}
        className="group relative flex cursor-pointer flex-col items-center rounded-xl outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
      >
        <span
          className={cn(
            "flex size-10 items-center justify-center rounded-xl transition-transform group-hover:scale-105 group-active:scale-95",
            active
              ? "bg-primary text-primary-foreground"
              : "text-muted-foreground group-hover:bg-accent group-hover:text-accent-foreground",
          )}
        >
          <Icon className="size-[18px]" />
        </span>
        <span
          aria-hidden="true"
          className={cn(
            "absolute -bottom-2 size-1 rounded-full",
            active ? "bg-foreground" : "bg-transparent",
          )}
        />
      </button>
    </Tooltip>
  );
}

/** The floating switcher between the three views. */
export function Dock({ view, onSelect }: DockProps) {
  const t = useTexts();
  const props = { view, onSelect };
  return (
    <nav
      aria-label={t.app.views}
      className="pointer-events-none fixed inset-x-0 bottom-3 z-40 flex justify-center"
    >
      <div className="pointer-events-auto flex items-center gap-2 rounded-[22px] border bg-background/70 p-3 shadow-lg backdrop-blur-md">
        <DockItem item="start" label={t.app.start} icon={House} {...props} />
        <DockItem item="history" label={t.app.history} icon={ScrollText} {...props} />
        <div aria-hidden="true" className="h-8 w-px bg-border" />
        <DockItem item="settings" label={t.app.settings} icon={Settings} {...props} />
      </div>
    </nav>
  );
}
