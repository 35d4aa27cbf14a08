import { useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { CodeForm } from "../signin/CodeForm";
import { useAppStore, useTexts } from "../store";
import type { IdentityKind } from "../types";
import { ConfirmAlert, Modal } from "../widgets/Dialog";
import { isFree, longDate, planLabel, type AccountInfo } from "./record";

/** Runs one request at a time and says whether one is under way. */
function useRequest() {
  const [busy, setBusy] = useState(false);
  const run = async (request: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await request();
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return [busy, run] as const;
}

export interface IdentityDialogProps {
  kind: IdentityKind;
  /** An identity of this kind exists: the dialog changes it. */
  exists: boolean;
  onClose: () => void;
}

/** Adds or changes a phone number or e-mail address by a code sent to the new one. */
export function IdentityDialog({ kind, exists, onClose }: IdentityDialogProps) {
  const t = useTexts();
  return (
    <Modal
      open
      onOpenChange={(open) => !open && onClose()}
      title={exists ? t.identity.changeTitle(kind) : t.identity.addTitle(kind)}
      description={t.identity.hint}
      onOpenAutoFocus={(event) => event.preventDefault()}
    >
      <div className="mt-4">
        <CodeForm
          kind={kind}
          send={Api.linkCode}
          confirm={async (identity, code) => {
            await Api.linkVerify(identity, code);
            onClose();
            toast.success(exists ? t.identity.changed : t.identity.added);
          }}
          submitLabel={t.identity.confirm}
        />
      </div>
    </Modal>
  );
}

export interface RemoveIdentityDialogProps {
  kind: IdentityKind;
  value: string;
  onClose: () => void;
}

export function RemoveIdentityDialog({ kind, value, onClose }: RemoveIdentityDialogProps) {
  const t = useTexts();
  const [busy, run] = useRequest();
  return (
    <ConfirmAlert
      open
      onOpenChange={(open) => !open && !busy && onClose()}
      title={t.identity.removeTitle(kind)}
      body={<p className="m-0">{t.identity.removeBody(value)}</p>}
      cancelLabel={t.common.cancel}
      confirmLabel={t.identity.remove}
      destructive
      busy={busy}
      onConfirm={() =>
        void run(async () => {
          await Api.removeIdentity(kind);
          onClose();
          toast.success(t.identity.removed);
        })
      }
    />
  );
}

export function DeleteAccountDialog({ info, onClose }: { info: AccountInfo; onClose: () => void }) {
  const t = useTexts();
  const locale = useAppStore((state) => state.locale);
  const [busy, run] = useRequest();
  const loses = !isFree(info) && info.planEndsAt !== null;
  return (
    <ConfirmAlert
      open
      onOpenChange={(open) => !open && !busy && onClose()}
      title={t.deleteAccount.title}
      body={
        <>
          <p className="m-0">{t.deleteAccount.body}</p>
          {loses && (
            <p className="m-0 text-foreground">
              {t.deleteAccount.planLoss(planLabel(t, info), longDate(info.planEndsAt, locale))}
            </p>
          )}
        </>
      }
      cancelLabel={t.common.cancel}
      confirmLabel={t.deleteAccount.confirm}
      destructive
      busy={busy}
      onConfirm={() =>
        void run(async () => {
          await Api.deleteAccount();
          onClose();
          toast.success(t.deleteAccount.done);
        })
      }
    />
  );
}

/** The sign-out question, mounted once in the frame and opened through the store. */
export function SignOutDialog() {
  const t = useTexts();
  const open = useAppStore((state) => state.signOutOpen);
  const setOpen = useAppStore((state) => state.setSignOutOpen);
  return (
    <ConfirmAlert
      open={open}
      onOpenChange={setOpen}
      title={t.account.signOutTitle}
      body={<p className="m-0">{t.account.signOutBody}</p>}
      cancelLabel={t.common.cancel}
      confirmLabel={t.account.signOut}
      onConfirm={() => {
        setOpen(false);
        Api.signOut().catch((failure: unknown) => toast.error(errorText(failure)));
      }}
    />
  );
}
