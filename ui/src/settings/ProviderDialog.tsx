import { ArrowUpRight } from "lucide-react";
import { Dialog } from "radix-ui";
import { useId, useState, type ComponentProps, type ReactNode } from "react";
import { toast } from "sonner";
import { Api, errorText, openLink } from "../api";
import { useTexts } from "../store";
import type { Preset, Provider } from "../types";
import { Button } from "../widgets/Button";
import { cn } from "../widgets/cn";
import {
  fieldsValid,
  initialFields,
  providerInput,
  type DialogFields,
} from "./providerInput";

export interface ProviderDialogProps {
  /** The preset being set up; the dialog is open while there is one. */
  preset: Preset | null;
  /** The provider already made from that preset, whose values it edits. */
  saved: Provider | undefined;
  /** Closed without saving: Cancel, Escape or a click outside. */
  onClose: () => void;
  /** Stored; the dialog is closed already. */
  onSaved: (provider: Provider) => void;
  /** Where the focus goes once the dialog is gone. */
  onCloseAutoFocus: (event: Event) => void;
}

/** Sets a preset's endpoint, key and model, checks them, and stores them. */
export function ProviderDialog({
  preset,
  saved,
  onClose,
  onSaved,
  onCloseAutoFocus,
}: ProviderDialogProps) {
  return (
    <Dialog.Root open={preset !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content
          onCloseAutoFocus={onCloseAutoFocus}
          className="fixed top-1/2 left-1/2 z-50 max-h-[calc(100vh-48px)] w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-xl border bg-background p-6 text-foreground shadow-2xl outline-none"
        >
          {/* Mounted only while open, so every opening starts from the stored values. */}
          {preset && <ProviderForm preset={preset} saved={saved} onSaved={onSaved} />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

interface CheckResult {
  ok: boolean;
  text: string;
}

function ProviderForm({
  preset,
  saved,
  onSaved,
}: {
  preset: Preset;
  saved: Provider | undefined;
  onSaved: (provider: Provider) => void;
}) {
  const t = useTexts();
  const [fields, setFields] = useState<DialogFields>(() => initialFields(preset, saved));
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<CheckResult | null>(null);
  const [saving, setSaving] = useState(false);
  const valid = fieldsValid(preset, fields);
  const input = () => providerInput(preset, fields, saved);
  const set = (key: keyof DialogFields) => (event: { target: { value: string } }) =>
    setFields((now) => ({ ...now, [key]: event.target.value }));

  const check = async () => {
    setChecking(true);
    setResult(null);
    try {
      setResult({ ok: true, text: await Api.checkProvider(input()) });
    } catch (failure) {
      setResult({ ok: false, text: errorText(failure) });
    } finally {
      setChecking(false);
    }
  };

  const save = async () => {
    if (!valid || saving) return;
    setSaving(true);
    try {
      const stored = saved
        ? await Api.updateProvider(saved.id, input())
        : await Api.createProvider(input());
      onSaved(stored);
    } catch (failure) {
      toast.error(errorText(failure));
      setSaving(false);
    }
  };

  const getKey = () => {
    openLink(preset.keyUrl).catch((failure: unknown) => toast.error(errorText(failure)));
  };

  const ids = { endpoint: useId(), apiKey: useId(), model: useId() };
  const monospace = "font-mono text-[12px]";
  return (
    <form
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
      className="flex flex-col gap-4"
    >
      <div>
        <Dialog.Title className="m-0 text-[16px] font-semibold">{preset.label}</Dialog.Title>
        <Dialog.Description className="m-0 mt-1 text-[13px] text-muted-foreground">
          {preset.note}
        </Dialog.Description>
      </div>

      <Field id={ids.endpoint} label={t.service.endpoint} hint={t.service.endpointHint}>
        <TextInput
          id={ids.endpoint}
          autoFocus
          value={fields.endpoint}
          onChange={set("endpoint")}
          className={monospace}
        />
      </Field>

      <Field
        id={ids.apiKey}
        label={t.service.apiKey}
        hint={preset.needsKey ? undefined : t.service.apiKeyOptional}
        action={
          preset.keyUrl !== "" && (
            <button
              type="button"
              onClick={getKey}
              className="inline-flex cursor-pointer items-center gap-0.5 text-[12px] text-muted-foreground underline underline-offset-2 hover:text-foreground"
            >
              {t.service.getKey}
              <ArrowUpRight className="size-3" />
            </button>
          )
        }
      >
        <TextInput
          id={ids.apiKey}
          type="password"
          autoComplete="off"
          placeholder={t.service.pasteKey}
          value={fields.apiKey}
          onChange={set("apiKey")}
          className={monospace}
        />
      </Field>

      <Field id={ids.model} label={t.service.model} hint={t.service.modelHint}>
        <TextInput
          id={ids.model}
          list={`models-${preset.id}`}
          value={fields.model}
          onChange={set("model")}
          className={monospace}
        />
        <datalist id={`models-${preset.id}`}>
          {preset.models.map((model) => (
            <option key={model} value={model} />
          ))}
        </datalist>
      </Field>

      <div className="flex items-start gap-3">
        <Button
          variant="outline"
          size="sm"
          disabled={!valid || checking}
          onClick={() => void check()}
        >
          {checking ? t.common.checking : t.service.check}
        </Button>
        <p
          role="status"
          data-check={result ? (result.ok ? "ok" : "failed") : undefined}
          className={cn(
            "m-0 min-w-0 flex-1 pt-1.5 text-[13px] [overflow-wrap:anywhere]",
            result && !result.ok && "text-destructive",
          )}
        >
          {result?.text}
        </p>
      </div>

      <div className="flex justify-end gap-2">
        <Dialog.Close asChild>
          <Button variant="ghost">{t.common.cancel}</Button>
        </Dialog.Close>
        <Button type="submit" disabled={!valid || saving}>
          {saving ? t.common.saving : t.common.save}
        </Button>
      </div>
    </form>
  );
}

function Field({
  id,
  label,
  hint,
  action,
  children,
}: {
  id: string;
  label: string;
  hint?: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between gap-2">
        <label htmlFor={id} className="text-[13px] font-medium">
          {label}
        </label>
        {action}
      </div>
      {children}
      {hint && <p className="m-0 text-[12px] text-muted-foreground">{hint}</p>}
    </div>
  );
}

function TextInput({ className, ...props }: ComponentProps<"input">) {
  return (
    <input
      spellCheck={false}
      {...props}
      className={cn(
        "h-9 w-full rounded-md border border-input bg-transparent px-3 shadow-xs outline-none placeholder:text-muted-foreground",
        "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50",
        className,
      )}
    />
  );
}
