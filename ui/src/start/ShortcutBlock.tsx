import { ChevronDown, Keyboard, Pencil } from "lucide-react";
import { Fragment } from "react";
import { shortcutKeys, refusalHint } from "../shortcut/keys";
import type { ShortcutCapture } from "../shortcut/ShortcutCapture";
import { ShortcutOptionsMenu } from "../shortcut/ShortcutOptionsMenu";
import { useAppStore, useTexts } from "../store";
import type { Texts } from "../texts";
import type { AppSettings } from "../types";
import { Button } from "../widgets/Button";
import { KeyCaps } from "../widgets/KeyCaps";
import { ShortcutRefused, useRefusedShortcut } from "./ShortcutRefused";

/** The key labels of the main shortcut; none when there is no shortcut. */
function mainKeys(settings: AppSettings | null, t: Texts): string[] {
  const text = settings?.mainShortcut ?? "";
  return text.trim() === "" ? [] : shortcutKeys(text, t);
}

/** The start page's sentence on how to use the shortcut. */
function hintOf(settings: AppSettings | null, t: Texts): string {
  const hold = settings?.activation === "pushToTalk";
  const together = mainKeys(settings, t).length >= 2;
  if (together) return hold ? t.start.holdHintTogether : t.start.pressHintTogether;
  return hold ? t.start.holdHint : t.start.pressHint;
}

function useHelpToggle(): [boolean, () => void] {
  const shown = useAppStore((state) => state.settings?.showShortcutHelp ?? true);
  const toggle = () =>
    void useAppStore
      .getState()
      .patchSettings({ showShortcutHelp: !shown })
      .catch(() => {});
  return [shown, toggle];
}

const CAP =
  "inline-flex h-14 min-w-14 items-center justify-center rounded-lg border border-b-[3px] border-border bg-card px-4 font-mono text-[22px] font-medium text-foreground transition-colors group-hover:border-primary";

/** The main shortcut in big key caps, or the capture's prompt while one runs. */
function BigKeys({ capture }: { capture: ShortcutCapture }) {
  const t = useTexts();
  const settings = useAppStore((state) => state.settings);
  const keys = mainKeys(settings, t);
  const { listening, rejected } = capture;
  return (
    <button
      type="button"
      aria-label={t.start.changeShortcut}
      data-listening={listening || undefined}
      onClick={() => (listening ? capture.stop() : capture.start())}
      className="cursor-pointer rounded-lg outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
    >
      {listening ? (
        <span className="inline-flex h-14 min-w-72 items-center justify-center rounded-lg px-6 text-[15px] text-muted-foreground ring-2 ring-primary">
          {rejected ? refusalHint(t, rejected) : t.shortcut.pressKeys}
        </span>
      ) : keys.length === 0 ? (
        <span className="inline-flex h-14 items-center font-mono text-[22px] font-medium text-muted-foreground">
          {t.start.noShortcut}
        </span>
      ) : (
        <span className="inline-flex items-center gap-2" data-part="big-keys">
          {keys.map((label, index) => (
            <Fragment key={index}>
              {index > 0 && (
                <span className="font-mono text-[22px] text-muted-foreground">+</span>
              )}
              <kbd className={CAP}>{label}</kbd>
            </Fragment>
          ))}
        </span>
      )}
    </button>
  );
}

/**
 * The shortcut block of the start page, drawn while the help is shown or a
 * capture runs: the big keys with their Change button and options, then the
 * hint (or, when the shortcut could not be registered, a notice saying so),
 * or while capturing what the capture accepts.
 */
export function ShortcutBlock({
  capture,
  onOpenSettings,
}: {
  capture: ShortcutCapture;
  onOpenSettings: () => void;
}) {
  const t = useTexts();
  const settings = useAppStore((state) => state.settings);
  const refused = useRefusedShortcut();
  const [helpShown, toggleHelp] = useHelpToggle();
  return (
    <div
      data-tour="keys"
      ref={(element) => {
        capture.root.current = element;
      }}
      className="group flex flex-col items-center"
    >
      <div className="flex items-center">
        <BigKeys capture={capture} />
        {!capture.listening && (
          <div className="ml-3 flex items-center gap-1">
            <Button variant="ghost" size="sm" onClick={capture.start}>
              <Pencil />
              {t.start.change}
            </Button>
            <div className="h-4 w-px bg-border" />
            <ShortcutOptionsMenu
              showHelp={helpShown}
              onToggleHelp={toggleHelp}
              trigger={
                <Button variant="ghost" size="icon-sm" aria-label={t.start.shortcutOptions}>
                  <ChevronDown />
                </Button>
              }
            />
          </div>
        )}
      </div>
      {capture.listening ? (
        <div className="mt-5 flex flex-col items-center gap-1 text-muted-foreground">
          <p className="m-0 text-sm">{t.settings.shortcutHintWindows}</p>
          <p className="m-0 text-[13px] opacity-80">{t.start.escToCancel}</p>
        </div>
      ) : refused !== null ? (
        <ShortcutRefused shortcut={refused} onOpenSettings={onOpenSettings} className="mt-5" />
      ) : (
        <p data-part="hint" className="m-0 mt-5 text-center text-sm text-muted-foreground">
          {hintOf(settings, t)}
        </p>
      )}
    </div>
  );
}

/** The round keyboard button that stands in for the block while the help is hidden. */
export function ShortcutMenuButton({ capture }: { capture: ShortcutCapture }) {
  const t = useTexts();
  const settings = useAppStore((state) => state.settings);
  const [helpShown, toggleHelp] = useHelpToggle();
  const keys = mainKeys(settings, t);
  return (
    <ShortcutOptionsMenu
      showHelp={helpShown}
      onToggleHelp={toggleHelp}
      onChange={capture.start}
      header={
        <div className="flex flex-col gap-2">
          {keys.length > 0 ? (
            <KeyCaps keys={keys} size="large" />
          ) : (
            <span className="font-mono">{t.start.noShortcut}</span>
          )}
          <span>{hintOf(settings, t)}</span>
        </div>
      }
      trigger={
        <Button
          variant="outline"
          size="icon-sm"
          aria-label={t.shortcuts.title}
          title={t.shortcuts.title}
          className="rounded-full!"
        >
          <Keyboard />
        </Button>
      }
    />
  );
}
