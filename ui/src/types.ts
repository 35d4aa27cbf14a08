// The records the back end sends and takes, in the JSON form it uses.

export type Stage = "idle" | "recording" | "transcribing" | "done" | "error";

export interface Status {
  stage: Stage;
  message: string | null;
  code: string | null;
  /** In the reply of `current_status` while a recording runs: how long it has run, in ms. */
  elapsedMs?: number;
  /** Set by the page from `elapsedMs` as the reply came: the recording's start (`Date.now()`). */
  startedAt?: number;
  /**
   * In the reply of `current_status`: the text of the last finished dictation,
   * until a newer run records or fails.
   */
  result?: string;
}

export type Retention = "off" | "week" | "month" | "forever";

/** Theme preference as stored; the back end accepts any text here. */
export type ThemePreference = "system" | "light" | "dark";

export interface AppSettings {
  theme: string;
  language: string;
  inputDevice: string | null;
  activation: string;
  mainShortcut: string;
  cancelShortcut: string | null;
  currentFolderId: string | null;
  defaultTranscriptionProviderId: string | null;
  showOverlay: boolean;
  historyRetention: Retention;
  recordingRetention: Retention;
  autoUpdate: boolean;
  polish: boolean;
  layout: boolean;
  tourDone: boolean;
  showShortcutHelp: boolean;
}

export interface Take {
  id: string;
  transcript: string;
  output: string;
  durationMs: number;
  latencyMs: number;
  wordCount: number;
  transcriptionModel: string;
  status: string;
  error: string | null;
  audioFile: string | null;
  folderId: string | null;
  peaks: string | null;
  createdAt: string;
  /**
   * Set by the history's lists on a take whose texts they carry only the
   * start of (a take stored before texts were bounded); `get_take` answers it
   * whole.
   */
  clipped?: boolean;
}

export interface Provider {
  id: string;
  preset: string;
  name: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  options: unknown;
  createdAt: string;
  updatedAt: string;
}

export interface ProviderInput {
  preset: string;
  name: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  options?: unknown;
}

export interface Preset {
  id: string;
  label: string;
  baseUrl: string;
  defaultModel: string;
  models: string[];
  keyUrl: string;
  note: string;
  opus: boolean;
  needsKey: boolean;
}

export interface Folder {
  id: string;
  parentId: string | null;
  name: string;
  position: number;
  folderCount: number;
  takeCount: number;
  createdAt: string;
  updatedAt: string;
}

export interface UsageEntry {
  createdAt: string;
  words: number;
  durationMs: number;
}

export interface TakeStats {
  totalRuns: number;
  totalWords: number;
  totalAudioMs: number;
  runsToday: number;
}

export interface RetentionPreview {
  takes: number;
  recordings: number;
}

export interface AudioDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export type Identity = { phone: string } | { email: string };
export type IdentityKind = "phone" | "email";

/**
 * Records of the built-in service (account, plans, quotes, orders) and the
 * update check are passed through as the service or updater sent them; the
 * views that read them name the members they use.
 */
export type JsonObject = { [key: string]: unknown };
export type Account = JsonObject;
export type Catalogue = JsonObject;
export type UpdateCheck = JsonObject & { state: string };

export type Locale = "zh" | "en";
