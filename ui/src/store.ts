// What several views share, kept in step with the back end. One store per
// page: the main window and the overlay each have their own.
import { toast } from "sonner";
import { create } from "zustand";
import { Api, errorText, Events } from "./api";
import { listen } from "./bridge";
import { browserLanguages, detectLocale, documentLocale, resolveLocale } from "./locale";
import { withRecordingStart } from "./overlay/elapsed";
import { texts, type Texts } from "./texts";
import { applyAppearance, setDocumentLanguage, setTheme } from "./theme";
import type {
  Account,
  AppSettings,
  Catalogue,
  Locale,
  Preset,
  Provider,
  Status,
  Take,
} from "./types";

export type AccountState =
  | { state: "loading" }
  | { state: "ready"; account: Account | null }
  | { state: "failed"; message: string };

export type StoreRequest = { kind: "search"; query: string } | { kind: "changeShortcut" };

export type PlansIntent = "renew" | null;

const TAKES_LIMIT = 200;

export interface AppData {
  ready: boolean;
  status: Status;
  level: number;
  settings: AppSettings | null;
  providers: Provider[];
  presets: Preset[];
  takes: Take[];
  locale: Locale;
  systemLocale: Locale;
  account: AccountState;
  plansOpen: boolean;
  catalogue: Catalogue | null;
  plansIntent: PlansIntent;
  signInOpen: boolean;
  signOutOpen: boolean;
  shortcutsOpen: boolean;
  quickOpen: boolean;
  request: StoreRequest | null;
  /**
   * The main shortcut the back end could not register (another program may
   * hold it), as it tried it; null when it is in place or there is none.
   */
  refusedShortcut: string | null;
  /**
   * The result of a dictation that finished before this page had loaded (its
   * process had died): the start page shows it once and sets it back to null.
   */
  missedResult: string | null;
  saves: SaveQueue;
}

/**
 * Settings saves run one after another, and only the reply to the newest
 * change is stored: two quick changes must both survive, whatever order the
 * back end's workers would otherwise finish them in. `changes` counts local
 * changes so that a reply, or a reload started by an event, that an even
 * newer change has overtaken is dropped instead of undoing it. It lives in
 * the store, so that a store set back to its start forgets saves of before.
 */
export interface SaveQueue {
  tail: Promise<unknown>;
  changes: number;
  pending: number;
}

export interface AppActions {
  load(): Promise<void>;
  refreshCatalogue(): Promise<Catalogue>;
  openPlans(intent?: PlansIntent): Promise<void>;
  refreshAccount(): Promise<void>;
  refreshProviders(): Promise<void>;
  refreshTakes(search?: string): Promise<void>;
  /**
   * Shows the change at once and saves the whole document. A refused save
   * shows its error as a toast, brings the stored document back, and rejects
   * for a caller that wants to know; the caller need not say it again.
   */
  patchSettings(patch: Partial<AppSettings>): Promise<void>;
  setPlansOpen(open: boolean): void;
  setSignInOpen(open: boolean): void;
  setSignOutOpen(open: boolean): void;
  setShortcutsOpen(open: boolean): void;
  setQuickOpen(open: boolean): void;
  setRequest(request: StoreRequest | null): void;
}

export type AppStore = AppData & AppActions;

/** The store's values before `load`, as a fresh page starts with them. */
export function initialData(): AppData {
  const browserLocale = detectLocale(browserLanguages());
  return {
    ready: false,
    status: { stage: "idle", message: null, code: null },
    level: 0,
    settings: null,
    providers: [],
    presets: [],
    takes: [],
    locale: browserLocale,
    systemLocale: browserLocale,
    account: { state: "loading" },
    plansOpen: false,
    catalogue: null,
    plansIntent: null,
    signInOpen: false,
    signOutOpen: false,
    shortcutsOpen: false,
    quickOpen: false,
    request: null,
    refusedShortcut: null,
    missedResult: null,
    saves: { tail: Promise.resolve(), changes: 0, pending: 0 },
  };
}

// What `load` reads. A value of these that changed while the reads were under
// way came from an event after they started, and is newer than their reply.
const LOADED_KEYS = [
  "settings",
  "providers",
  "presets",
  "takes",
  "status",
] as const satisfies readonly (keyof AppData)[];

type Loaded = Pick<AppData, (typeof LOADED_KEYS)[number]>;

/** Runs `read` and names the loaded keys that changed meanwhile. */
async function noteChangesDuring<T>(
  read: () => Promise<T>,
): Promise<[T, Set<keyof Loaded>]> {
  const changed = new Set<keyof Loaded>();
  const stop = useAppStore.subscribe((state, previous) => {
    for (const key of LOADED_KEYS) {
      if (state[key] !== previous[key]) changed.add(key);
    }
  });
  try {
    return [await read(), changed];
  } finally {
    stop();
  }
}

// Numbers the account loads of the page, so that an answer overtaken by a
// newer load is dropped.
let accountLoads = 0;

export const useAppStore = create<AppStore>()((set, get) => {
  const setLocale = (locale: Locale) => {
    setDocumentLanguage(locale);
    set({ locale });
  };

  const store: AppStore = {
    ...initialData(),

    async load() {
      const [replies, changed] = await noteChangesDuring(() =>
        Promise.all([
          Api.getSettings(),
          Api.listProviders(),
          Api.providerPresets(),
          Api.listTakes(null, TAKES_LIMIT, null),
          Api.status(),
          Api.systemLanguage(),
        ]),
      );
      const [settings, providers, presets, takes, status, systemLocale] =
        replies;
      // A status or a reload that an event brought while the reads were on
      // their way is newer than their reply: a recording that started then
      // must not be shown as idle.
      const read: Loaded = {
        settings,
        providers,
        presets,
        takes,
        status: withRecordingStart(status),
      };
      const fresh = Object.fromEntries(
        LOADED_KEYS.filter((key) => !changed.has(key)).map((key) => [
          key,
          read[key],
        ]),
      ) as Partial<Loaded>;
      const current = fresh.settings ?? get().settings ?? settings;
      const locale = applyAppearance(current, systemLocale);
      // A status that came meanwhile is newer than the reply's result; the start
      // page, not shown yet, did not see it finish a run either.
      const now = get().status;
      const missedResult = changed.has("status")
        ? now.stage === "done"
          ? now.message
          : null
        : (status.result ?? null);
      set({ ...fresh, systemLocale, locale, missedResult, ready: true });
      void get().refreshAccount();
      get()
        .refreshCatalogue()
        .catch(() => {});
    },

    async refreshCatalogue() {
      const catalogue = await Api.plans();
      set({ catalogue });
      return catalogue;
    },

    async openPlans(intent = null) {
      set({ plansIntent: intent });
      if (get().catalogue !== null) {
        set({ plansOpen: true });
        get()
          .refreshCatalogue()
          .catch(() => {});
        return;
      }
      try {
        await get().refreshCatalogue();
        set({ plansOpen: true });
      } catch (failure) {
        toast.error(errorText(failure));
      }
    },

    async refreshAccount() {
      // Loads overlap (a sign-in, then a dictation's "history"): only the
      // newest may land, or a late answer of before the sign-in would sign
      // the page out again.
      const request = ++accountLoads;
      try {
        const account = await Api.account();
        if (request === accountLoads) set({ account: { state: "ready", account } });
      } catch (failure) {
        if (request === accountLoads) {
          set({ account: { state: "failed", message: errorText(failure) } });
        }
      }
    },

    async refreshProviders() {
      set({ providers: await Api.listProviders() });
    },

    async refreshTakes(search) {
      set({ takes: await Api.listTakes(null, TAKES_LIMIT, search ?? null) });
    },

    patchSettings(patch) {
      const current = get().settings;
      if (current === null) return Promise.resolve();
      const merged: AppSettings = { ...current, ...patch };
      const saves = get().saves;
      const change = ++saves.changes;
      set({ settings: merged });
      if ("theme" in patch && patch.theme !== undefined) setTheme(patch.theme);
      if ("language" in patch && patch.language !== undefined) {
        setLocale(resolveLocale(patch.language, get().systemLocale));
      }

      saves.pending++;
      // A store set back to its start has a queue of its own: what a save of
      // before answers is no longer its business.
      const stillOurs = () => get().saves === saves;
      const saved = saves.tail.then(async () => {
        try {
          const stored = await Api.saveSettings(merged);
          if (stillOurs() && change === saves.changes) set({ settings: stored });
        } catch (failure) {
          saves.pending--;
          // A refused save must not look like a kept one: say why, and put
          // the stored document back (unless a newer change is on its way,
          // whose own save answers for the controls).
          if (stillOurs()) {
            toast.error(errorText(failure));
            reloadSettings().catch(() => {});
          }
          throw failure;
        }
        saves.pending--;
        if ("language" in patch) {
          const presets = await Api.providerPresets();
          if (stillOurs()) set({ presets });
        }
      });
      // The queue waits for this save whether it worked or not; the caller
      // gets its own outcome.
      saves.tail = saved.catch(() => {});
      return saved;
    },

    setPlansOpen: (plansOpen) => set({ plansOpen }),
    setSignInOpen: (signInOpen) => set({ signInOpen }),
    setSignOutOpen: (signOutOpen) => set({ signOutOpen }),
    setShortcutsOpen: (shortcutsOpen) => set({ shortcutsOpen }),
    setQuickOpen: (quickOpen) => set({ quickOpen }),
    setRequest: (request) => set({ request }),
  };
  return store;
});

/**
 * Follows the back end's status, level, refused-shortcut and data-change
 * events. Returns the function that stops them all.
 */
export function wireEvents(): () => void {
  const store = useAppStore;
  const stops = [
    listen<Status>(Events.status, (status) => {
      store.setState({ status });
      if (status.code === "unauthorized") void store.getState().refreshAccount();
    }),
    listen<number>(Events.level, (level) => store.setState({ level })),
    listen<string | null>(Events.shortcutRefused, (refusedShortcut) =>
      store.setState({ refusedShortcut }),
    ),
    listen<string>(Events.dataChanged, (area) => {
      const actions = store.getState();
      // Each reload runs on its own; a failed one keeps the previous value.
      const quietly = (reload: Promise<unknown>) => void reload.catch(() => {});
      switch (area) {
        case "history":
          quietly(actions.refreshTakes());
          void actions.refreshAccount();
          break;
        case "providers":
          quietly(actions.refreshProviders());
          break;
        case "account":
          void actions.refreshAccount();
          break;
        case "settings":
          quietly(reloadSettings());
          break;
      }
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

async function reloadSettings(): Promise<void> {
  const saves = useAppStore.getState().saves;
  const changesBefore = saves.changes;
  const settings = await Api.getSettings();
  const now = useAppStore.getState().saves;
  if (now !== saves || now.pending > 0 || now.changes !== changesBefore) return;
  const locale = applyAppearance(settings, useAppStore.getState().systemLocale);
  useAppStore.setState({ settings, locale });
}

/** The texts of the page's language, for a view. */
export function useTexts(): Texts {
  return texts[useAppStore((state) => state.locale)];
}

/** The texts of the page's language, outside a view. */
export function currentTexts(): Texts {
  return texts[useAppStore.getState().locale];
}

/** "zh-CN" or "en": the locale for dates and numbers. */
export function useDocumentLocale(): "zh-CN" | "en" {
  return documentLocale(useAppStore((state) => state.locale));
}

/** Whether dictation goes to the built-in service. */
export function useBuiltinDefault(): boolean {
  return useAppStore((state) => {
    const id = state.settings?.defaultTranscriptionProviderId;
    const provider = state.providers.find((p) => p.id === id);
    return provider?.preset === "quillowind";
  });
}
