import { LogOut, Trash2 } from "lucide-react";
import { useState } from "react";
import { useAppStore, useTexts } from "../store";
import type { IdentityKind } from "../types";
import { Button } from "../widgets/Button";
import { IconButton } from "../widgets/IconButton";
import { DeleteAccountDialog, IdentityDialog, RemoveIdentityDialog } from "./AccountDialogs";
import { Row, Section } from "../widgets/SettingsLayout";
import type { AccountInfo } from "./record";
import { useAccountInfo } from "./useAccount";

type Open =
  | { dialog: "identity"; kind: IdentityKind; exists: boolean }
  | { dialog: "remove"; kind: IdentityKind; value: string }
  | { dialog: "delete" }
  | null;

function SignedIn({ info }: { info: AccountInfo }) {
  const t = useTexts();
  const [open, setOpen] = useState<Open>(null);
  const close = () => setOpen(null);
  const values: Record<IdentityKind, string | null> = { phone: info.phone, email: info.email };
  const kinds: IdentityKind[] = ["phone", "email"];
  return (
    <>
      {kinds.map((kind) => {
        const value = values[kind];
        const other = values[kind === "phone" ? "email" : "phone"];
        return (
          <Row
            key={kind}
            label={t.identity[kind]}
            hint={value !== null ? <span className="font-mono">{value}</span> : t.identity.none}
          >
            <div className="flex items-center gap-2">
            <Button
              variant="outline"
              size="sm"
              onClick={() => setOpen({ dialog: "identity", kind, exists: value !== null })}
            >
              {value !== null ? t.identity.change : t.identity.add}
            </Button>
            {/* The last way to sign in cannot be taken away from here. */}
            {value !== null && other !== null && (
              <Button
                variant="outline"
                size="sm"
                onClick={() => setOpen({ dialog: "remove", kind, value })}
              >
                {t.identity.remove}
              </Button>
            )}
            </div>
          </Row>
        );
      })}
      <Row label={t.account.signOut} hint={t.account.signOutHint}>
        <IconButton
          variant="outline"
          label={t.account.signOut}
          icon={<LogOut />}
          onClick={() => useAppStore.getState().setSignOutOpen(true)}
        />
      </Row>
      <Row label={t.deleteAccount.row} hint={t.deleteAccount.hint}>
        <IconButton
          variant="outline"
          className="text-destructive hover:text-destructive"
          label={t.deleteAccount.row}
          icon={<Trash2 />}
          onClick={() => setOpen({ dialog: "delete" })}
        />
      </Row>
      {open?.dialog === "identity" && (
        <IdentityDialog kind={open.kind} exists={open.exists} onClose={close} />
      )}
      {open?.dialog === "remove" && (
        <RemoveIdentityDialog kind={open.kind} value={open.value} onClose={close} />
      )}
      {open?.dialog === "delete" && <DeleteAccountDialog info={info} onClose={close} />}
    </>
  );
}

/** The account's rows of the settings page, for each state the account can be in. */
export function AccountRows() {
  const t = useTexts();
  const account = useAppStore((state) => state.account);
  const info = useAccountInfo();
  const store = useAppStore.getState;
  if (account.state === "loading") {
    return <Row label={t.account.section} hint={t.common.checking} />;
  }
  if (account.state === "failed") {
    return (
      <Row label={t.account.section} hint={account.message}>
        <Button variant="outline" size="sm" onClick={() => void store().refreshAccount()}>
          {t.common.tryAgain}
        </Button>
      </Row>
    );
  }
  if (info === null) {
    return (
      <Row label={t.account.signIn} hint={t.account.signInHint}>
        <Button size="sm" onClick={() => store().setSignInOpen(true)}>
          {t.account.signIn}
        </Button>
      </Row>
    );
  }
  return <SignedIn info={info} />;
}

/** The settings page's last section. */
export function AccountSection() {
  const t = useTexts();
  return (
    <Section title={t.account.section}>
      <AccountRows />
    </Section>
  );
}
