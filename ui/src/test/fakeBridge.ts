// Stands in for the bridge module in tests: a scriptable back end that
// records every call and can deliver events like the shell does.
import type { InvokeOptions } from "../bridge";
import type { AppSettings, Preset, Provider, Status } from "../types";

export interface Call {
  command: string;
  args: Record<string, unknown> | undefined;
  options: InvokeOptions | undefined;
}

type Handler = (
  args: Record<string, unknown> | undefined,
  options: InvokeOptions | undefined,
) => unknown;

export const defaultSettings: AppSettings = {
  theme: "system",
  language: "system",
  inputDevice: null,
  activation: "toggle",
  mainShortcut: "Control+Alt+Space",
  cancelShortcut: "Escape",
  currentFolderId: null,
  defaultTranscriptionProviderId: "p-builtin",
  showOverlay: true,
  historyRetention: "forever",
  recordingRetention: "month",
  autoUpdate: true,
  polish: true,
  layout: true,
  tourDone: false,
  showShortcutHelp: true,
};

export const builtinProvider: Provider = {
  id: "p-builtin",
  preset: "quillowind",
  name: "Quillowind",
  baseUrl: "https://service.example/v1",
  apiKey: "",
  model: "qwen-audio-3.1-asr-flash",
  options: null,
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
};

export function presetsIn(language: "zh" | "en"): Preset[] {
  return [
    {
      id: "quillowind",
      label: language === "zh" ? "澜笺" : "Quillowind",
      baseUrl: "https://service.example/v1",
      defaultModel: "qwen-audio-3.1-asr-flash",
      models: [],
      keyUrl: "",
      note: language === "zh" ? "开箱即用，无需密钥" : "Included with Quillowind.",
      opus: true,
      needsKey: false,
    },
  ];
}

const idle: Status = { stage: "idle", message: null, code: null };

class FakeBackend {
  calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  /** A fresh back end with a stored document and the default answers. */
  reset(): void {
    this.calls = [];
    this.handlers.clear();
    this.listeners.clear();
    let stored: AppSettings = { ...defaultSettings };
    this.on("get_settings", () => ({ ...stored }));
    this.on("save_settings", (args) => {
      stored = { ...(args?.value as AppSettings) };
      return { ...stored };
    });
    this.on("list_providers", () => [builtinProvider]);
    this.on("provider_presets", () => presetsIn("en"));
    this.on("list_takes", () => []);
    this.on("all_folders", () => []);
    this.on("current_status", () => idle);
    this.on("system_language", () => "en");
    this.on("account_status", () => null);
    this.on("account_plans", () => ({ plans: [] }));
  }

  /** Answers `command` with what the handler returns (or throws, to fail). */
  on(command: string, handler: Handler): void {
    this.handlers.set(command, handler);
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((call) => call.command === command);
  }

  async invoke(
    command: string,
    args?: Record<string, unknown>,
    options?: InvokeOptions,
  ): Promise<unknown> {
    this.calls.push({ command, args, options });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return await handler(args, options);
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    // Wrapped so that one function listening twice counts twice.
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return () => set.delete(entry);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }
}

export const backend = new FakeBackend();
backend.reset();

// The bridge's own exports, answered by the fake.
export const invoke = <T>(
  command: string,
  args?: Record<string, unknown>,
  options?: InvokeOptions,
) => backend.invoke(command, args, options) as Promise<T>;

export const listen = <T>(event: string, handler: (payload: T) => void) =>
  backend.listen(event, handler as (payload: unknown) => void);

/** The payment hosts a test's shell allows; tests may replace the list. */
export const framing = { hosts: ["*.pay.example", "127.0.0.1:*"] as string[] };
export const paymentHosts = () => framing.hosts;

export const openLink = async (url: string) => {
  await backend.invoke("plugin:opener|open_url", { url, with: null });
};

export const pageReady = async () => {
  await backend.invoke("plugin:shell|page_ready");
};

/** A promise with its resolve and reject at hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
