// What the service dialog sends, and what the service row says about the
// current provider, kept apart from the views so they read as plain rules.
import type { Preset, Provider, ProviderInput } from "../types";

export const BUILTIN_PRESET = "quillowind";

export interface DialogFields {
  endpoint: string;
  apiKey: string;
  model: string;
}

/** The fields a dialog opens with: the saved provider's, else the preset's. */
export function initialFields(preset: Preset, saved: Provider | undefined): DialogFields {
  return {
    endpoint: saved?.baseUrl ?? preset.baseUrl,
    apiKey: saved?.apiKey ?? "",
    model: saved?.model ?? preset.defaultModel,
  };
}

/** An address and a model are always needed; a key only where the preset asks for one. */
export function fieldsValid(preset: Preset, fields: DialogFields): boolean {
  return (
    fields.endpoint.trim() !== "" &&
    fields.model.trim() !== "" &&
    (!preset.needsKey || fields.apiKey.trim() !== "")
  );
}

export function providerInput(
  preset: Preset,
  fields: DialogFields,
  saved: Provider | undefined,
): ProviderInput {
  return {
    preset: preset.id,
    name: preset.label,
    baseUrl: fields.endpoint.trim(),
    apiKey: fields.apiKey.trim(),
    model: fields.model.trim(),
    options: saved?.options ?? {},
  };
}

/** The provider a preset's dialog edits: the first one made from it. */
export function savedFor(providers: readonly Provider[], presetId: string): Provider | undefined {
  return providers.find((provider) => provider.preset === presetId);
}

/**
 * "host[:port]" of a base address; the whole text when it is no address a
 * user would recognise as one, so a mistyped value is shown as typed.
 */
export function hostOf(baseUrl: string): string {
  try {
    const url = new URL(baseUrl);
    return url.host !== "" ? url.host : baseUrl;
  } catch {
    return baseUrl;
  }
}
