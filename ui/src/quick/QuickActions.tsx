import {
  House,
  Keyboard,
  Moon,
  Pencil,
  ScrollText,
  Search,
  Settings,
  Sun,
  type LucideIcon,
} from "lucide-react";
import { Dialog } from "radix-ui";
import { Fragment, useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import type { View } from "../frame/platform";
import { useAppStore, useTexts } from "../store";
import { useTheme } from "../theme";
import { cn } from "../widgets/cn";
import { useFocusReturn } from "../widgets/focusReturn";
import { HintBar } from "../widgets/HintBar";
import { KeyCaps } from "../widgets/KeyCaps";
import { moveSelection, quickActions, type QuickAction, type QuickActionId } from "./actions";

const ICONS: { readonly [id in QuickActionId]: LucideIcon } = {
  search: Search,
  start: House,
  history: ScrollText,
  settings: Settings,
  shortcuts: Keyboard,
  changeShortcut: Pencil,
  theme: Moon,
};

/** Performs an action; the palette is already closed. */
function perform(action: QuickAction, query: string, dark: boolean, setView: (v: View) => void) {
  const store = useAppStore.getState();
  switch (action.id) {
    case "search":
      setView("history");
      store.setRequest({ kind: "search", query });
      break;
    case "start":
    case "history":
    case "settings":
      setView(action.id);
      break;
    case "shortcuts":
      store.setShortcutsOpen(true);
      break;
    case "changeShortcut":
      setView("start");
      store.setRequest({ kind: "changeShortcut" });
      break;
    case "theme":
      void store.patchSettings({ theme: dark ? "light" : "dark" }).catch(() => {});
      break;
  }
}

interface EntryProps {
  action: QuickAction;
  id: string;
  selected: boolean;
  dark: boolean;
  onHover: () => void;
  onRun: () => void;
}

function Entry({ action, id, selected, dark, onHover, onRun }: EntryProps) {
  const Icon = action.id === "theme" && dark ? Sun : ICONS[action.id];
  return (
    <div
      id={id}
      role="option"
      aria-selected={selected}
      aria-labelledby={`${id}-label`}
      data-action={action.id}
      onPointerMove={onHover}
      onClick={onRun}
      className={cn(
        "flex cursor-pointer items-center gap-3 rounded-lg px-2 py-1.5 text-[13px]",
        selected && "bg-accent text-accent-foreground",
      )}
    >
      <span
        className={cn(
          "flex size-7 shrink-0 items-center justify-center rounded-md",
          selected ? "bg-primary text-primary-foreground" : "bg-muted text-muted-foreground",
        )}
      >
        <Icon className="size-4" aria-hidden="true" />
      </span>
      <span id={`${id}-label`} className="min-w-0 flex-1 truncate">
        {action.label}
      </span>
      {action.keys.length > 0 && <KeyCaps keys={action.keys} />}
    </div>
  );
}

/** The keyboard-first palette: search the history, go to a view, run an action. */
export function QuickActions({ onSelectView }: { onSelectView: (view: View) => void }) {
  const t = useTexts();
  const open = useAppStore((state) => state.quickOpen);
  const setOpen = useAppStore((state) => state.setQuickOpen);
  const dark = useTheme() === "dark";
  const returnFocus = useFocusReturn(open);
  const [input, setInput] = useState("");
  const [selected, setSelected] = useState(0);
  // Only the arrow keys scroll the list; the pointer selects where it already is.
  const scrollWanted = useRef(false);
  const list = useRef<HTMLDivElement>(null);
  const ids = useId();

  useEffect(() => {
    if (!open) return;
    setInput("");
    setSelected(0);
  }, [open]);

  const actions = quickActions(input, dark, t);
  const current = Math.min(selected, actions.length - 1);
  const optionId = (index: number) => `${ids}-option-${index}`;

  useEffect(() => {
    if (!scrollWanted.current) return;
    scrollWanted.current = false;
    list.current
      ?.querySelector(`[id="${optionId(current)}"]`)
      ?.scrollIntoView({ block: "nearest" });
  });

  const run = (action: QuickAction) => {
    setOpen(false);
    perform(action, input.trim(), dark, onSelectView);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      scrollWanted.current = true;
      setSelected(moveSelection(current, actions.length, event.key === "ArrowDown" ? 1 : -1));
    } else if (event.key === "Enter") {
      // The input method's Enter commits its text; it is not a choice.
      if (event.nativeEvent.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      const action = actions[current];
      if (action) run(action);
    }
  };

  const groups = [...new Set(actions.map((action) => action.group))];
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          aria-describedby={undefined}
          data-quick-actions=""
          onCloseAutoFocus={returnFocus}
          className="fixed inset-x-0 top-[18%] z-50 mx-auto flex max-h-[calc(82%-1.5rem)] w-[calc(100%-2rem)] max-w-[28rem] flex-col overflow-hidden rounded-xl border bg-background text-foreground shadow-2xl outline-none"
        >
          <Dialog.Title className="sr-only">{t.quick.title}</Dialog.Title>
          <div className="flex items-center gap-2 border-b px-3">
            <Search className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
            <input
              autoFocus
              value={input}
              onChange={(event) => {
                setInput(event.target.value);
                setSelected(0);
              }}
              onKeyDown={onKeyDown}
              placeholder={t.quick.placeholder}
              aria-label={t.quick.placeholder}
              aria-controls={`${ids}-list`}
              aria-activedescendant={actions.length > 0 ? optionId(current) : undefined}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              className="h-11 min-w-0 flex-1 bg-transparent text-[14px] outline-none placeholder:text-muted-foreground"
            />
          </div>
          <div
            ref={list}
            id={`${ids}-list`}
            role="listbox"
            aria-label={t.quick.title}
            className="min-h-0 flex-1 overflow-y-auto p-2"
          >
            {groups.map((group) => (
              <Fragment key={group}>
                <div role="presentation" className="px-2 pt-2 pb-1 text-[11px] text-muted-foreground">
                  {t.quick[group]}
                </div>
                {actions.map((action, index) =>
                  action.group !== group ? null : (
                    <Entry
                      key={action.id}
                      action={action}
                      id={optionId(index)}
                      selected={index === current}
                      dark={dark}
                      onHover={() => setSelected(index)}
                      onRun={() => run(action)}
                    />
                  ),
                )}
              </Fragment>
            ))}
          </div>
          <HintBar
            hints={[
              { keys: ["↑", "↓"], label: t.quick.select },
              { keys: ["↩"], label: t.quick.open },
              { keys: ["Esc"], label: t.quick.close },
            ]}
          />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
