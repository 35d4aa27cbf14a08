import { AlertDialog, Dialog } from "radix-ui";
import type { ReactNode } from "react";
import { Button } from "./Button";
import { cn } from "./cn";

const OVERLAY = "fixed inset-0 z-50 bg-black/40";
const CONTENT =
  "fixed top-1/2 left-1/2 z-50 max-h-[calc(100vh-48px)] w-[calc(100%-2rem)] -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-xl border bg-background text-foreground shadow-2xl outline-none";

const WIDTHS = { sm: "max-w-[400px] p-6", md: "max-w-[560px] p-6" } as const;

export interface ModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Accessible name of the dialog; shown unless `hideTitle`. */
  title: ReactNode;
  hideTitle?: boolean;
  description?: ReactNode;
  size?: keyof typeof WIDTHS;
  /** Called as the dialog opens; focus a field there and prevent the default. */
  onOpenAutoFocus?: (event: Event) => void;
  className?: string;
  children: ReactNode;
}

/**
 * A modal dialog: Escape and a click outside close it, and the keyboard focus
 * stays inside while it is open.
 */
export function Modal({
  open,
  onOpenChange,
  title,
  hideTitle = false,
  description,
  size = "sm",
  onOpenAutoFocus,
  className,
  children,
}: ModalProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        <Dialog.Content
          // Without a description the dialog is named by its title alone.
          {...(description === undefined ? { "aria-describedby": undefined } : {})}
          onOpenAutoFocus={onOpenAutoFocus}
          className={cn(CONTENT, WIDTHS[size], className)}
        >
          <Dialog.Title className={hideTitle ? "sr-only" : "text-lg font-semibold"}>
            {title}
          </Dialog.Title>
          {description !== undefined && (
            <Dialog.Description className="mt-1.5 text-[13px] text-muted-foreground"
            >
              {description}
            </Dialog.Description>
          )}
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export interface ConfirmAlertProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  body: ReactNode;
  cancelLabel: string;
  confirmLabel: string;
  destructive?: boolean;
  /** A request runs: both buttons wait. */
  busy?: boolean;
  /** The confirm button's action; the alert stays open unless the caller closes it. */
  onConfirm: () => void;
}

/** A question that needs an answer: Cancel or the action, nothing else. */
export function ConfirmAlert({
  open,
  onOpenChange,
  title,
  body,
  cancelLabel,
  confirmLabel,
  destructive = false,
  busy = false,
  onConfirm,
}: ConfirmAlertProps) {
  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className={OVERLAY} />
        <AlertDialog.Content className={cn(CONTENT, WIDTHS.sm)}>
          <AlertDialog.Title className="text-lg font-semibold">{title}</AlertDialog.Title>
          <AlertDialog.Description asChild>
            <div className="mt-2 space-y-2 text-[13px] text-muted-foreground">{body}</div>
          </AlertDialog.Description>
          <div className="mt-6 flex justify-end gap-2">
            <AlertDialog.Cancel asChild>
              <Button variant="outline" disabled={busy}>
                {cancelLabel}
              </Button>
            </AlertDialog.Cancel>
            <Button
              variant={destructive ? "destructive" : "default"}
              className={destructive ? "text-white" : undefined}
              disabled={busy}
              onClick={onConfirm}
            >
              {confirmLabel}
            </Button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
