import { useEffect, useRef, useState } from "react";
import appIcon from "../assets/logo-light.svg";
import { toast } from "sonner";
import { Api } from "../api";
import { formatWords } from "../locale";
import { useAppStore, useTexts } from "../store";
import type { IdentityKind } from "../types";
import { cn } from "../widgets/cn";
import { Modal } from "../widgets/Dialog";
import { CodeForm } from "./CodeForm";
import { ConsentLine } from "./ConsentLine";

/** The kind of the last successful sign-in, so the next one opens on it. */
export const SIGN_IN_KIND_KEY = "quillowind.sign-in-kind";
/** How long the consent line keeps asking after the last blocked submit. */
export const NUDGE_MS = 2500;

function rememberedKind(): IdentityKind {
  try {
    return localStorage.getItem(SIGN_IN_KIND_KEY) === "email" ? "email" : "phone";
  } catch {
    return "phone";
  }
}

function remember(kind: IdentityKind) {
  try {
    localStorage.setItem(SIGN_IN_KIND_KEY, kind);
  } catch {
    // Only a convenience for next time.
  }
}

function useSignedIn() {
  return useAppStore((state) => state.account.state === "ready" && state.account.account !== null);
}

function SignInContent() {
  const t = useTexts();
  const locale = useAppStore((state) => state.locale);
  const catalogue = useAppStore((state) => state.catalogue);
  const [kind, setKind] = useState<IdentityKind>(rememberedKind);
  const [ticked, setTicked] = useState(false);
  const [nudges, setNudges] = useState(0);

  useEffect(() => {
    if (useAppStore.getState().catalogue === null) {
      useAppStore
        .getState()
        .refreshCatalogue()
        .catch(() => {});
    }
  }, []);

  useEffect(() => {
    if (nudges === 0) return;
    const timer = setTimeout(() => setNudges(0), NUDGE_MS);
    return () => clearTimeout(timer);
  }, [nudges]);

  const free = catalogue?.free_monthly_words;
  const perk =
    typeof free === "number" && Number.isFinite(free)
      ? t.signIn.perk(formatWords(free, locale))
      : t.signIn.perkPlain;

  const tabs: [IdentityKind, string][] = [
    ["phone", t.signIn.usePhone],
    ["email", t.signIn.useEmail],
  ];

  return (
    <>
      <p className="mt-1.5 text-center text-[13px] text-muted-foreground">{perk}</p>
      <div role="tablist" className="mt-5 flex justify-center gap-6">
        {tabs.map(([tab, label]) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={kind === tab}
            onClick={() => setKind(tab)}
            className={cn(
              "cursor-pointer border-b-2 pb-1 text-[13px] outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
              kind === tab
                ? "border-primary font-medium text-foreground"
                : "border-transparent text-muted-foreground hover:text-foreground",
            )}
          >
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="mt-4">
        <CodeForm
          // A fresh form for each kind: nothing typed for one goes to the other.
          key={kind}
          kind={kind}
          send={Api.sendCode}
          confirm={async (identity, code) => {
            await Api.signIn(identity, code);
            remember(kind);
          }}
          submitLabel={t.signIn.submit}
          blocked={!ticked}
          onBlocked={() => setNudges((count) => count + 1)}
        >
          <ConsentLine
            ticked={ticked}
            nudges={nudges}
            onToggle={() => {
              setTicked((now) => !now);
              setNudges(0);
            }}
          />
        </CodeForm>
      </div>
    </>
  );
}

/**
 * Signs the user in to the built-in service. Open while the store asks for it
 * and nobody is signed in; it closes by itself once the account arrives.
 */
export function SignInDialog() {
  const t = useTexts();
  const open = useAppStore((state) => state.signInOpen);
  const signedIn = useSignedIn();
  // Whether the dialog was on screen: only then does a sign-in earn the toast.
  const shown = useRef(false);

  useEffect(() => {
    if (open && signedIn) {
      useAppStore.getState().setSignInOpen(false);
      if (shown.current) toast.success(t.signIn.done);
    }
    shown.current = open && !signedIn;
  }, [open, signedIn, t]);

  if (!open || signedIn) return null;
  return (
    <Modal
      open
      onOpenChange={(next) => {
        if (!next) useAppStore.getState().setSignInOpen(false);
      }}
      title={
        <span className="flex flex-col items-center gap-3 text-center">
          <img src={appIcon} alt="" className="size-14 rounded-2xl shadow-md" />
          <span className="text-xl font-semibold">{t.signIn.welcome}</span>
        </span>
      }
      // The code form focuses its own first field.
      onOpenAutoFocus={(event) => event.preventDefault()}
    >
      <SignInContent />
    </Modal>
  );
}
