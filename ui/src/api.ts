// Every back-end command and event the page uses, by the names views know.
// Views never spell a command or event name themselves.
import { invoke } from "./bridge";
import { common } from "./texts/common";
import type {
  Account,
  AppSettings,
  AudioDevice,
  Catalogue,
  Folder,
  Identity,
  IdentityKind,
  JsonObject,
  Preset,
  Provider,
  ProviderInput,
  RetentionPreview,
  Status,
  Take,
  TakeStats,
  UpdateCheck,
  UsageEntry,
} from "./types";

type Bytes = Uint8Array | ArrayBuffer | Blob;

const call = <T>(command: string, args?: Record<string, unknown>) =>
  invoke<T>(command, args);

export const Api = {
  start: () => call<null>("start_dictation"),
  stop: () => call<null>("stop_dictation"),
  toggle: () => call<null>("toggle_dictation"),
  cancel: () => call<null>("cancel_dictation"),
  status: () => call<Status>("current_status"),
  audioDevices: () => call<AudioDevice[]>("audio_devices"),
  startMicCheck: (device: string | null) =>
    call<null>("start_mic_check", { device }),
  stopMicCheck: (keep: boolean) =>
    call<Uint8Array<ArrayBuffer>>("stop_mic_check", { keep }),
  accessibilityGranted: () => call<boolean>("accessibility_granted"),
  requestAccessibility: () => call<boolean>("request_accessibility"),
  inputMonitoringMissing: () => call<boolean>("input_monitoring_missing"),
  requestInputMonitoring: () => call<boolean>("request_input_monitoring"),
  globeKeyTaken: () => call<boolean>("globe_key_taken"),
  openKeyboardSettings: () => call<null>("open_keyboard_settings"),
  listTakes: (
    folderId: string | null = null,
    limit: number | null = null,
    search: string | null = null,
  ) => call<Take[]>("list_takes", { folderId, limit, search }),
  moveTake: (id: string, folderId: string | null) =>
    call<Take>("move_take", { id, folderId }),
  deleteTake: (id: string) => call<null>("delete_take", { id }),
  takesBetween: (from: string, to: string) =>
    call<Take[]>("takes_between", { from, to }),
  usageSince: (from: string) => call<UsageEntry[]>("usage_since", { from }),
  usageMonths: () => call<string[]>("usage_months"),
  clearUsage: () => call<null>("clear_usage"),
  deleteTakes: (ids: string[]) => call<number>("delete_takes", { ids }),
  takeStats: () => call<TakeStats>("take_stats"),
  recordingAudio: (id: string) => call<Uint8Array>("recording_audio", { id }),
  getTake: (id: string) => call<Take>("get_take", { id }),
  retranscribeTake: (id: string) => call<Take>("retranscribe_take", { id }),
  editTake: (id: string, text: string) =>
    call<Take>("edit_take", { id, text }),
  listFolders: (parent: string | null) =>
    call<Folder[]>("list_folders", { parent }),
  allFolders: () => call<Folder[]>("all_folders"),
  folderPath: (id: string | null) => call<Folder[]>("folder_path", { id }),
  createFolder: (parent: string | null, name: string) =>
    call<Folder>("create_folder", { parent, name }),
  renameFolder: (id: string, name: string) =>
    call<Folder>("rename_folder", { id, name }),
  moveFolder: (id: string, parent: string | null) =>
    call<Folder>("move_folder", { id, parent }),
  deleteFolder: (id: string, recursive: boolean) =>
    call<null>("delete_folder", { id, recursive }),
  suspendShortcuts: () => call<null>("suspend_shortcuts"),
  resumeShortcuts: () => call<null>("resume_shortcuts"),
  singleKeyFromWindow: (code: string, down: boolean) =>
    call<null>("single_key_from_window", { code, down }),
  getSettings: () => call<AppSettings>("get_settings"),
  systemLanguage: () => call<"zh" | "en">("system_language"),
  saveSettings: (value: AppSettings) =>
    call<AppSettings>("save_settings", { value }),
  retentionPreview: (value: AppSettings) =>
    call<RetentionPreview>("retention_preview", { value }),
  providerPresets: () => call<Preset[]>("provider_presets"),
  listProviders: () => call<Provider[]>("list_providers"),
  createProvider: (input: ProviderInput) =>
    call<Provider>("create_provider", { input }),
  updateProvider: (id: string, input: ProviderInput) =>
    call<Provider>("update_provider", { id, input }),
  deleteProvider: (id: string) => call<null>("delete_provider", { id }),
  checkProvider: (input: ProviderInput) =>
    call<string>("check_provider", { input }),
  sendCode: (identity: Identity) =>
    call<null>("account_send_code", { identity }),
  signIn: (identity: Identity, code: string) =>
    call<null>("account_verify", { identity, code }),
  linkCode: (identity: Identity) =>
    call<null>("account_link_code", { identity }),
  linkVerify: (identity: Identity, code: string) =>
    call<null>("account_link_verify", { identity, code }),
  removeIdentity: (kind: IdentityKind) =>
    call<null>("account_remove_identity", { email: kind === "email" }),
  signOut: () => call<null>("account_sign_out"),
  deleteAccount: () => call<null>("account_delete"),
  account: () => call<Account | null>("account_status"),
  plans: () => call<Catalogue>("account_plans"),
  createOrder: (order: unknown) =>
    call<JsonObject>("account_create_order", { order }),
  quote: (order: unknown) => call<JsonObject>("account_quote", { order }),
  order: (id: string) => call<JsonObject>("account_order", { id }),
  copyText: (text: string) => call<null>("copy_text", { text }),
  copyImage: (png: Bytes) =>
    invoke<null>("copy_image", undefined, { body: png }),
  saveImage: (png: Bytes, month: string) =>
    invoke<null>("save_image", undefined, { body: png, headers: { month } }),
  showMainWindow: () => call<null>("show_main_window"),
  hideMainWindow: () => call<null>("hide_main_window"),
  appVersion: () => call<string>("app_version"),
  checkUpdate: () => call<UpdateCheck>("check_update"),
  installUpdate: () => call<null>("install_update"),
  pendingUpdate: () => call<string | null>("pending_update"),
  restartToUpdate: () => call<null>("restart_to_update"),
} as const;

export type ApiMethods = typeof Api;

export const Events = {
  status: "quillowind://status",
  level: "quillowind://level",
  micCheckLevel: "quillowind://mic-check-level",
  result: "quillowind://result",
  dataChanged: "quillowind://data-changed",
  navigate: "quillowind://navigate",
  updateReady: "quillowind://update-ready",
  modifierKey: "quillowind://modifier-key",
  updateProgress: "quillowind://update-progress",
  notice: "quillowind://notice",
  shortcutRefused: "quillowind://shortcut-refused",
  quitting: "quillowind://quitting",
} as const;

/**
 * The text a view shows for a failed call: the failure's own text when it has
 * one, else the general text, never "[object Object]" or an empty line.
 */
export function errorText(failure: unknown): string {
  const own =
    typeof failure === "string"
      ? failure
      : failure instanceof Error
        ? failure.message
        : "";
  if (own.trim() !== "") return own;
  const chinese = document.documentElement.lang.toLowerCase().startsWith("zh");
  return common[chinese ? "zh" : "en"].somethingWrong;
}

/** Opens a web link in the user's browser. */
export { openLink, paymentHosts } from "./bridge";
