import { useRef, useState, type Ref } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { useAppStore, useTexts } from "../store";
import type { Preset, Provider } from "../types";
import { Select } from "../widgets/Select";
import { Row, Section, useRowLabel } from "../widgets/SettingsLayout";
import { ProviderDialog } from "./ProviderDialog";
import { BUILTIN_PRESET, hostOf, savedFor } from "./providerInput";
import { usePatch } from "./usePatch";

/** The "Advanced" section: which speech-to-text service dictation uses. */
export function ServiceSection() {
  const t = useTexts();
  const presets = useAppStore((state) => state.presets);
  const providers = useAppStore((state) => state.providers);
  const defaultId = useAppStore((state) => state.settings?.defaultTranscriptionProviderId);
  const refreshProviders = useAppStore((state) => state.refreshProviders);
  const patch = usePatch();
  const trigger = useRef<HTMLButtonElement>(null);
  const [editing, setEditing] = useState<Preset | null>(null);

  const current = providers.find((provider) => provider.id === defaultId);
  const currentPreset = current && presets.find((preset) => preset.id === current.preset);

  const makeDefault = async (provider: Provider) => {
    try {
      await refreshProviders();
    } catch (failure) {
      toast.error(errorText(failure));
    }
    patch({ defaultTranscriptionProviderId: provider.id });
  };

  // The built-in service needs nothing typed in: its row is made when
  // missing, with an empty key that signing in fills.
  const chooseBuiltin = async (preset: Preset) => {
    let row = savedFor(useAppStore.getState().providers, BUILTIN_PRESET);
    try {
      row ??= await Api.createProvider({
        preset: BUILTIN_PRESET,
        name: preset.label,
        baseUrl: preset.baseUrl,
        apiKey: "",
        model: preset.defaultModel,
      });
    } catch (failure) {
      toast.error(errorText(failure));
      return;
    }
    await makeDefault(row);
  };

  const choose = (id: string) => {
    const preset = presets.find((candidate) => candidate.id === id);
    if (!preset) return;
    if (preset.id === BUILTIN_PRESET) void chooseBuiltin(preset);
    // The select hands the focus back to its trigger as it closes; the
    // dialog opens after that, so its endpoint field keeps the focus.
    else setTimeout(() => setEditing(preset), 0);
  };

  const hint =
    current && currentPreset && currentPreset.id !== BUILTIN_PRESET ? (
      <span className="inline-flex flex-wrap items-center gap-2">
        <span className="font-mono text-[11px]" data-part="provider-hint">
          {hostOf(current.baseUrl)} · {current.model}
        </span>
        <button
          type="button"
          onClick={() => setEditing(currentPreset)}
          className="cursor-pointer text-[12px] underline underline-offset-2 hover:text-foreground"
        >
          {t.common.edit}
        </button>
      </span>
    ) : undefined;

  return (
    <Section title={t.service.advanced}>
      <Row label={t.service.byok} hint={hint}>
        <ServiceSelect
          triggerRef={trigger}
          value={currentPreset?.id}
          presets={presets}
          onChoose={choose}
        />
      </Row>
      <ProviderDialog
        preset={editing}
        saved={editing ? savedFor(providers, editing.id) : undefined}
        onClose={() => setEditing(null)}
        onSaved={(provider) => {
          setEditing(null);
          void makeDefault(provider);
        }}
        onCloseAutoFocus={(event) => {
          // The item or button that opened the dialog may be gone; the
          // select is where the choice lives.
          event.preventDefault();
          trigger.current?.focus();
        }}
      />
    </Section>
  );
}

function ServiceSelect({
  triggerRef,
  value,
  presets,
  onChoose,
}: {
  triggerRef: Ref<HTMLButtonElement>;
  value: string | undefined;
  presets: readonly Preset[];
  onChoose: (id: string) => void;
}) {
  const t = useTexts();
  return (
    <Select
      {...useRowLabel()}
      triggerRef={triggerRef}
      className="w-56"
      value={value}
      placeholder={t.service.choose}
      items={presets.map((preset) => ({
        value: preset.id,
        label: preset.id === BUILTIN_PRESET ? t.service.builtIn : preset.label,
      }))}
      onValueChange={onChoose}
    />
  );
}
