import { useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { errorText } from "../api";
import { useTexts } from "../store";
import type { Identity, IdentityKind } from "../types";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import { Spinner } from "../widgets/Spinner";

export const CODE_LENGTH = 6;
/** Seconds before another code may be asked for. */
export const RESEND_SECONDS = 60;

export interface CodeFormProps {
  kind: IdentityKind;
  send: (identity: Identity) => Promise<unknown>;
  confirm: (identity: Identity, code: string) => Promise<unknown>;
  submitLabel: string;
  /** While blocked, a full code or a submit calls `onBlocked` instead of confirming. */
  blocked?: boolean;
  onBlocked?: () => void;
  children?: ReactNode;
}

export const identityOf = (kind: IdentityKind, value: string): Identity =>
  kind === "phone" ? { phone: value } : { email: value };

const digitsOf = (text: string) => text.replace(/\D/g, "").slice(0, CODE_LENGTH);

const BOX =
  "flex h-10 items-center overflow-hidden rounded-md border border-input bg-background focus-within:border-ring focus-within:ring-[3px] focus-within:ring-ring/50";
const FIELD =
  "h-full min-w-0 flex-1 bg-transparent px-3 text-sm outline-none placeholder:text-muted-foreground";

/**
 * Asks for a one-time code for a phone number or an e-mail address and sends
 * it back. Success needs nothing here: the commands announce the account
 * change and the form's owner reacts to it.
 */
export function CodeForm({
  kind,
  send,
  confirm,
  submitLabel,
  blocked = false,
  onBlocked,
  children,
}: CodeFormProps) {
  const t = useTexts();
  const [identity, setIdentity] = useState("");
  const [code, setCode] = useState("");
  // The code that went out went to this address; a confirm names it, never
  // the field's newer text.
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const [sending, setSending] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const identityField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);
  // Flags read by handlers that run before React re-renders (a paste then Enter).
  const busy = useRef({ sending: false, verifying: false });

  useEffect(() => identityField.current?.focus(), []);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((left) => left - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const trimmed = identity.trim();
  const canRequest = trimmed !== "" && !sending && !verifying && countdown === 0;

  const requestCode = async () => {
    if (!canRequest || busy.current.sending || busy.current.verifying) return;
    busy.current.sending = true;
    setSending(true);
    try {
      await send(identityOf(kind, trimmed));
      setSentTo(trimmed);
      setCountdown(RESEND_SECONDS);
      codeField.current?.focus();
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      busy.current.sending = false;
      setSending(false);
    }
  };

  const confirmCode = async (digits: string) => {
    if (sentTo === null || digits.length !== CODE_LENGTH || busy.current.verifying) return;
    busy.current.verifying = true;
    setVerifying(true);
    try {
      await confirm(identityOf(kind, sentTo), digits);
    } catch (failure) {
      toast.error(errorText(failure));
      setCode("");
      codeField.current?.focus();
    } finally {
      busy.current.verifying = false;
      setVerifying(false);
    }
  };

  const takeCode = (text: string) => {
    const digits = digitsOf(text);
    setCode(digits);
    if (digits.length === CODE_LENGTH && !blocked) void confirmCode(digits);
  };

  const submit = () => {
    if (sentTo === null || code.length !== CODE_LENGTH || verifying) return;
    if (blocked) onBlocked?.();
    else void confirmCode(code);
  };

  const canSubmit = sentTo !== null && code.length === CODE_LENGTH && !verifying;
  const quiet = trimmed === "" || sending || countdown > 0;
  const fieldLabel = kind === "phone" ? t.signIn.phone : t.signIn.email;

  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <div className={BOX}>
        {kind === "phone" && (
          <span className="flex h-full items-center border-r px-3 font-mono text-sm text-muted-foreground">
            +86
          </span>
        )}
        <input
          ref={identityField}
          className={FIELD}
          value={identity}
          placeholder={fieldLabel}
          aria-label={fieldLabel}
          type={kind === "phone" ? "tel" : "email"}
          inputMode={kind === "phone" ? "tel" : "email"}
          autoComplete={kind === "phone" ? "tel" : "email"}
          onChange={(event) => {
            const next = event.target.value;
            setIdentity(next);
            if (sentTo !== null && next.trim() !== sentTo) setSentTo(null);
          }}
          onKeyDown={(event) => {
            if (event.key !== "Enter" || sentTo !== null) return;
            event.preventDefault();
            void requestCode();
          }}
        />
      </div>
      <div className={BOX}>
        <input
          ref={codeField}
          className={FIELD}
          value={code}
          placeholder={t.signIn.code}
          aria-label={t.signIn.code}
          inputMode="numeric"
          autoComplete="one-time-code"
          maxLength={CODE_LENGTH}
          onChange={(event) => takeCode(event.target.value)}
          // A pasted code may come with spaces that the length limit would
          // otherwise cut into: keep its digits before the field sees it.
          onPaste={(event) => {
            event.preventDefault();
            takeCode(event.clipboardData.getData("text"));
          }}
        />
        <button
          type="button"
          disabled={!canRequest}
          onClick={() => void requestCode()}
          className={cn(
            "flex h-full w-24 shrink-0 items-center justify-center gap-1 border-l text-[13px] outline-none focus-visible:bg-accent disabled:cursor-default",
            quiet ? "text-muted-foreground" : "cursor-pointer font-medium hover:underline",
          )}
        >
          {sending ? (
            <>
              <Spinner className="size-3.5" />
              {t.signIn.sending}
            </>
          ) : countdown > 0 ? (
            t.signIn.countdown(countdown)
          ) : (
            t.signIn.getCode
          )}
        </button>
      </div>
      <Button type="submit" size="lg" className="w-full" disabled={!canSubmit}>
        {verifying && <Spinner />}
        {submitLabel}
      </Button>
      {children}
    </form>
  );
}
