import { Dialog } from "radix-ui";
import { useRef } from "react";
import { useTexts } from "../store";
import { HintBar } from "../widgets/HintBar";
import { CopyButton } from "./CopyButton";
import { ResultText } from "./ResultText";

export interface FullTextDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  text: string;
  copied: boolean;
  copies: number;
  onCopy: () => void;
}

/** The whole result at reading width, for a text the panel cannot show at once. */
export function FullTextDialog({
  open,
  onOpenChange,
  text,
  copied,
  copies,
  onCopy,
}: FullTextDialogProps) {
  const t = useTexts();
  const scroller = useRef<HTMLDivElement>(null);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          aria-describedby={undefined}
          // The text takes the focus, not the copy button: a focused button
          // would open its tooltip, and Esc would close that first. The arrow
          // and page keys then scroll the text at once.
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            scroller.current?.focus();
          }}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-48px)] w-[calc(100%-2rem)] max-w-[608px] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-xl border bg-background text-foreground shadow-2xl outline-none"
        >
          <Dialog.Title className="sr-only">{t.start.showAll}</Dialog.Title>
          <ResultText
            ref={scroller}
            text={text}
            className="mx-1 mt-1 flex-1 px-5 pt-5 pb-2"
          />
          <div className="flex shrink-0 justify-end px-4 pb-2 text-muted-foreground">
            <CopyButton copied={copied} copies={copies} onCopy={onCopy} />
          </div>
          <HintBar hints={[{ keys: ["Esc"], label: t.quick.close }]} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
