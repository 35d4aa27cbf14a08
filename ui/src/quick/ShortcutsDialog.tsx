import { Mic, X, type LucideIcon } from "lucide-react";
import { Dialog } from "radix-ui";
import type { ReactNode } from "react";
import { shortcutKeys } from "../shortcut/keys";
import { useAppStore, useTexts } from "../store";
import { useFocusReturn } from "../widgets/focusReturn";
import { HintBar } from "../widgets/HintBar";
import { KeyCaps } from "../widgets/KeyCaps";

function Row({ icon: Icon, label, children }: { icon?: LucideIcon; label: string; children: ReactNode }) {
  return (
    <li className="flex items-center gap-2 py-1.5 text-[13px]">
      {Icon && <Icon className="size-4 text-muted-foreground" aria-hidden="true" />}
      <span className="flex-1">{label}</span>
      <span className="inline-flex items-center gap-1.5 text-[11px] text-muted-foreground">
        {children}
      </span>
    </li>
  );
}

function Section({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section aria-label={title} className="mt-4 first:mt-0">
      <h3 className="m-0 mb-1 text-[11px] font-medium text-muted-foreground">{title}</h3>
      {children && <ul className="m-0 list-none divide-y p-0">{children}</ul>}
    </section>
  );
}

/** The dictation keys from the settings and the window's own keys, at a glance. */
export function ShortcutsDialog() {
  const t = useTexts();
  const open = useAppStore((state) => state.shortcutsOpen);
  const setOpen = useAppStore((state) => state.setShortcutsOpen);
  const settings = useAppStore((state) => state.settings);
  const returnFocus = useFocusReturn(open);
  const main = settings?.mainShortcut ?? "";
  const cancel = settings?.cancelShortcut ?? "";
  const s = t.shortcuts;
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          aria-describedby={undefined}
          onCloseAutoFocus={returnFocus}
          // Centred by margins, not a half-size shift that can land on half a pixel and blur the text.
          className="fixed inset-0 z-50 m-auto flex h-fit max-h-[calc(100vh-3rem)] w-[calc(100%-2rem)] max-w-[400px] flex-col overflow-hidden rounded-xl border bg-background text-foreground shadow-2xl outline-none"
        >
          <Dialog.Title className="m-0 px-5 pt-5 pb-3 text-[15px] font-semibold">
            {s.title}
          </Dialog.Title>
          <div className="min-h-0 overflow-y-auto px-5 pb-4">
            <Section title={s.dictation}>
              {main.trim() !== "" && (
                <Row icon={Mic} label={settings?.activation === "pushToTalk" ? s.hold : s.startStop}>
                  <KeyCaps keys={shortcutKeys(main, t)} />
                </Row>
              )}
              {cancel.trim() !== "" && (
                <Row icon={X} label={s.cancel}>
                  <KeyCaps keys={shortcutKeys(cancel, t)} />
                </Row>
              )}
            </Section>
            <Section title={s.window}>
              <Row label={s.home}>
                <KeyCaps keys={["Ctrl", "1"]} />
              </Row>
              <Row label={s.history}>
                <KeyCaps keys={["Ctrl", "2"]} />
              </Row>
              <Row label={s.settings}>
                <KeyCaps keys={["Ctrl", "3"]} />
                {s.or}
                <KeyCaps keys={["Ctrl", ","]} />
              </Row>
              <Row label={s.quick}>
                <KeyCaps keys={["Ctrl", "K"]} />
              </Row>
              <Row label={s.list}>
                <KeyCaps keys={["Ctrl", "/"]} />
              </Row>
            </Section>
            <Section title={s.editing}>
              <Row label={s.save}>
                <KeyCaps keys={["Ctrl", "Enter"]} />
              </Row>
              <Row label={s.discard}>
                <KeyCaps keys={["Esc"]} />
              </Row>
            </Section>
          </div>
          <HintBar hints={[{ keys: ["Esc"], label: t.quick.close }]} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
