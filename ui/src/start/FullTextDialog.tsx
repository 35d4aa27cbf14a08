import { Dialog } from "radix-ui";
import { useRef } from "react";
import { useTexts } from "../store";
import { cn } from "../widgets/cn";
import { HintBar } from "../widgets/HintBar";
import { CopyButton, RESULT_TEXT } from "./CopyButton";

export interface FullTextDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  text: string;
  copied: boolean;
  onCopy: () => void;
}

/** The whole result at reading width, for a text the panel cannot show at once. */
export function FullTextDialog({
  open,
  onOpenChange,
  text,
  copied,
  onCopy,
}: FullTextDialogProps) {
  const t = useTexts();
  const content = useRef<HTMLDivElement>(null);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          ref={content}
          aria-describedby={undefined}
          // The dialog itself takes the focus, not its copy button: a focused
          // button would open its tooltip, and Esc would close that first.
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            content.current?.focus();
          }}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-48px)] w-[calc(100%-2rem)] max-w-[608px] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-xl border bg-background text-foreground shadow-2xl outline-none"
        >
          <Dialog.Title className="sr-only">{t.start.showAll}</Dialog.Title>
          <div className="min-h-0 flex-1 overflow-y-auto px-6 pt-6 pb-2">
            <p className={cn(RESULT_TEXT, "m-0")}>{text}</p>
          </div>
          <div className="flex shrink-0 justify-end px-4 pb-2 text-muted-foreground">
            <CopyButton copied={copied} onCopy={onCopy} />
          </div>
          <HintBar hints={[{ keys: ["Esc"], label: t.quick.close }]} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
