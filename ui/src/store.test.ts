import { act, renderHook } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  currentTexts,
  initialData,
  useAppStore,
  useBuiltinDefault,
  useDocumentLocale,
  useTexts,
  wireEvents,
} from "./store";
import {
  backend,
  builtinProvider,
  defaultSettings,
  deferred,
  presetsIn,
} from "./test/fakeBridge";
import type { AppSettings, Status, Take } from "./types";

vi.mock("./bridge", () => import("./test/fakeBridge"));
vi.mock("sonner", () => ({ toast: { error: vi.fn() } }));

const store = useAppStore;
const html = document.documentElement;

const take = (id: string, output: string): Take => ({
  id,
  transcript: output,
  output,
  durationMs: 1200,
  latencyMs: 800,
  wordCount: output.split(" ").length,
  transcriptionModel: "local",
  status: "ok",
  error: null,
  audioFile: null,
  folderId: null,
  peaks: null,
  createdAt: "2026-03-01T10:00:00Z",
});

const commands = () => backend.calls.map((call) => call.command);

beforeEach(() => {
  backend.reset();
  store.setState(initialData());
  html.className = "";
  html.lang = "en";
});

async function loaded(settings: Partial<AppSettings> = {}) {
  backend.on("get_settings", () => ({ ...defaultSettings, ...settings }));
  await store.getState().load();
  await vi.waitFor(() => expect(store.getState().account.state).toBe("ready"));
  backend.calls = [];
}

describe("load", () => {
  it("asks for all six at once and stores them in one change", async () => {
    const settings = deferred<AppSettings>();
    backend.on("get_settings", () => settings.promise);
    backend.on("list_takes", () => [take("t1", "hello there")]);
    backend.on("current_status", () => ({ stage: "recording", message: null, code: null }));
    backend.on("system_language", () => "zh");
    const changes: boolean[] = [];
    const stop = store.subscribe((state) => changes.push(state.ready));

    const loading = store.getState().load();
    await vi.waitFor(() => expect(backend.calls).toHaveLength(6));
    expect(commands().sort()).toEqual(
      ["current_status", "get_settings", "list_providers", "list_takes", "provider_presets", "system_language"],
    );
    expect(backend.callsOf("list_takes")[0].args).toEqual({ folderId: null, limit: 200, search: null });
    expect(store.getState().ready).toBe(false);

    settings.resolve({ ...defaultSettings, theme: "dark" });
    await loading;
    stop();

    const state = store.getState();
    expect(changes[0]).toBe(true);
    expect(state.settings?.theme).toBe("dark");
    expect(state.providers).toEqual([builtinProvider]);
    expect(state.presets).toEqual(presetsIn("en"));
    expect(state.takes.map((t) => t.id)).toEqual(["t1"]);
    expect(state.status.stage).toBe("recording");
    expect(state.systemLocale).toBe("zh");
    expect(html.classList.contains("dark")).toBe(true);
  });

  it("keeps when a recording under way began, so a reloaded page times it from there", async () => {
    backend.on("current_status", () => ({ stage: "recording", message: null, code: null, elapsedMs: 65_000 }));
    const before = Date.now();
    await store.getState().load();
    const { startedAt } = store.getState().status;
    expect(startedAt).toBeGreaterThanOrEqual(before - 65_000);
    expect(startedAt).toBeLessThanOrEqual(Date.now() - 65_000);
  });

  it.each([
    ["system", "zh", "zh", "zh-CN"],
    ["system", "en", "en", "en"],
    ["en", "zh", "en", "en"],
    ["zh", "en", "zh", "zh-CN"],
  ])("with the language %s and the system in %s, the page is in %s", async (language, system, locale, lang) => {
    backend.on("system_language", () => system);
    await loaded({ language });
    expect(store.getState().locale).toBe(locale);
    expect(html.lang).toBe(lang);
  });

  it("then loads the account and the plan catalogue without waiting for them", async () => {
    const account = { plan_id: "free", phone: "138" };
    backend.on("account_status", () => account);
    backend.on("account_plans", () => {
      throw "service unreachable";
    });
    await store.getState().load();
    await vi.waitFor(() => expect(store.getState().account).toEqual({ state: "ready", account }));
    expect(store.getState().catalogue).toBeNull();
  });

  describe("keeps what an event brought while it was reading", () => {
    let stop: () => void = () => {};
    beforeEach(() => {
      stop = wireEvents();
    });
    afterEach(() => stop());

    // Starts `load` and waits until all six reads are on their way.
    async function loading() {
      const done = store.getState().load();
      await vi.waitFor(() => expect(backend.calls.length).toBeGreaterThanOrEqual(6));
      // Wrapped: an async function would wait for a promise it returns.
      return { done };
    }

    it("a status: a recording that started meanwhile is not shown as idle", async () => {
      const reply = deferred<Status>();
      backend.on("current_status", () => reply.promise);
      const { done } = await loading();
      backend.emit("quillowind://status", { stage: "recording", message: null, code: null });
      reply.resolve({ stage: "idle", message: null, code: null });
      await done;
      expect(store.getState()).toMatchObject({ ready: true, status: { stage: "recording" } });
    });

    it("the takes a history event reloaded before the first read answered", async () => {
      const first = deferred<Take[]>();
      backend.on("list_takes", () => first.promise);
      const { done } = await loading();
      backend.on("list_takes", () => [take("t2", "newer")]);
      backend.emit("quillowind://data-changed", "history");
      await vi.waitFor(() => expect(store.getState().takes.map((t) => t.id)).toEqual(["t2"]));
      first.resolve([take("t1", "older")]);
      await done;
      expect(store.getState().takes.map((t) => t.id)).toEqual(["t2"]);
    });

    it("the settings a settings event reloaded, with their theme and language", async () => {
      const first = deferred<AppSettings>();
      backend.on("get_settings", () => first.promise);
      const { done } = await loading();
      backend.on("get_settings", () => ({ ...defaultSettings, theme: "dark", language: "zh" }));
      backend.emit("quillowind://data-changed", "settings");
      await vi.waitFor(() => expect(store.getState().settings?.theme).toBe("dark"));
      first.resolve({ ...defaultSettings, theme: "light", language: "en" });
      await done;
      expect(store.getState().settings).toMatchObject({ theme: "dark", language: "zh" });
      expect(store.getState().locale).toBe("zh");
      expect(html.classList.contains("dark")).toBe(true);
    });
  });

  it("fails with the first failure and stores nothing", async () => {
    backend.on("get_settings", () => {
      throw "database is locked";
    });
    await expect(store.getState().load()).rejects.toBe("database is locked");
    const state = store.getState();
    expect(state.ready).toBe(false);
    expect(state.settings).toBeNull();
    expect(state.providers).toEqual([]);
    expect(commands()).not.toContain("account_status");
  });
});

describe("wireEvents", () => {
  beforeEach(async () => {
    await loaded();
  });

  it("follows the status and the level", () => {
    const stop = wireEvents();
    backend.emit("quillowind://status", { stage: "transcribing", message: null, code: null });
    backend.emit("quillowind://level", 0.42);
    expect(store.getState().status.stage).toBe("transcribing");
    expect(store.getState().level).toBe(0.42);
    expect(commands()).toEqual([]);
    stop();
  });

  it("keeps which main shortcut the back end could not register, until it says none", () => {
    const stop = wireEvents();
    expect(store.getState().refusedShortcut).toBeNull();
    backend.emit("quillowind://shortcut-refused", "Control+Alt+Space");
    expect(store.getState().refusedShortcut).toBe("Control+Alt+Space");
    backend.emit("quillowind://shortcut-refused", null);
    expect(store.getState().refusedShortcut).toBeNull();
    expect(commands()).toEqual([]);
    stop();
    backend.emit("quillowind://shortcut-refused", "Shift+F9");
    expect(store.getState().refusedShortcut).toBeNull();
  });

  it("reloads the account when a status says the session ended", async () => {
    const stop = wireEvents();
    backend.on("account_status", () => {
      throw "signed out";
    });
    const status = { stage: "error", message: "Please sign in again", code: "unauthorized" };
    backend.emit("quillowind://status", status);
    expect(store.getState().status).toEqual(status);
    await vi.waitFor(() =>
      expect(store.getState().account).toEqual({ state: "failed", message: "signed out" }),
    );
    backend.emit("quillowind://status", { ...status, code: "quota_exhausted" });
    expect(backend.callsOf("account_status")).toHaveLength(1);
    stop();
  });

  it("reloads the takes and the account after a dictation", async () => {
    const stop = wireEvents();
    const account = { plan_id: "free", remaining_words: 100 };
    backend.on("list_takes", () => [take("t2", "new words")]);
    backend.on("account_status", () => account);
    backend.emit("quillowind://data-changed", "history");
    await vi.waitFor(() => {
      expect(store.getState().takes.map((t) => t.id)).toEqual(["t2"]);
      expect(store.getState().account).toEqual({ state: "ready", account });
    });
    expect(backend.callsOf("list_takes")[0].args).toEqual({ folderId: null, limit: 200, search: null });
    stop();
  });

  it("reloads the settings and takes the locale from them", async () => {
    const stop = wireEvents();
    backend.on("get_settings", () => ({ ...defaultSettings, language: "zh", polish: false }));
    backend.emit("quillowind://data-changed", "settings");
    await vi.waitFor(() => expect(store.getState().settings?.polish).toBe(false));
    expect(store.getState().locale).toBe("zh");
    expect(html.lang).toBe("zh-CN");
    stop();
  });

  it("reloads the providers, or the account, for their areas", async () => {
    const stop = wireEvents();
    const local = { ...builtinProvider, id: "p2", preset: "whisper-cpp" };
    backend.on("list_providers", () => [builtinProvider, local]);
    backend.emit("quillowind://data-changed", "providers");
    await vi.waitFor(() => expect(store.getState().providers).toHaveLength(2));
    backend.emit("quillowind://data-changed", "account");
    expect(commands()).toEqual(["list_providers", "account_status"]);
    stop();
  });

  it.each(["takes", "folders"])("leaves the %s area to the pages that show them", (area) => {
    const stop = wireEvents();
    backend.emit("quillowind://data-changed", area);
    expect(commands()).toEqual([]);
    stop();
  });

  it("keeps the previous value when a reload fails", async () => {
    const stop = wireEvents();
    store.setState({ takes: [take("t1", "kept")] });
    backend.on("list_takes", () => {
      throw "database is locked";
    });
    backend.emit("quillowind://data-changed", "history");
    await vi.waitFor(() => expect(backend.callsOf("list_takes")).toHaveLength(1));
    await Promise.resolve();
    expect(store.getState().takes.map((t) => t.id)).toEqual(["t1"]);
    stop();
  });

  it("stops listening to all three events", () => {
    const stop = wireEvents();
    const events = ["quillowind://status", "quillowind://level", "quillowind://data-changed"];
    expect(events.map((event) => backend.listenerCount(event))).toEqual([1, 1, 1]);
    stop();
    expect(events.map((event) => backend.listenerCount(event))).toEqual([0, 0, 0]);
    backend.emit("quillowind://level", 0.9);
    expect(store.getState().level).toBe(0);
  });
});

describe("patchSettings", () => {
  beforeEach(async () => {
    await loaded();
  });

  it("shows the change at once and saves the whole document", async () => {
    const saving = store.getState().patchSettings({ theme: "dark", polish: false });
    expect(store.getState().settings).toEqual({ ...defaultSettings, theme: "dark", polish: false });
    expect(html.classList.contains("dark")).toBe(true);
    await saving;
    expect(backend.callsOf("save_settings").map((c) => c.args)).toEqual([
      { value: { ...defaultSettings, theme: "dark", polish: false } },
    ]);
    // The presets' texts do not depend on the theme.
    expect(commands()).toEqual(["save_settings"]);
  });

  it("changes the locale at once and reloads the presets after saving the language", async () => {
    backend.on("provider_presets", () => presetsIn("zh"));
    const saving = store.getState().patchSettings({ language: "zh" });
    expect(store.getState().locale).toBe("zh");
    expect(html.lang).toBe("zh-CN");
    await saving;
    expect(commands()).toEqual(["save_settings", "provider_presets"]);
    expect(store.getState().presets[0].label).toBe("澜笺");
  });

  it("stores what the back end answers", async () => {
    backend.on("save_settings", (args) => ({ ...(args!.value as AppSettings), historyRetention: "month" }));
    await store.getState().patchSettings({ showOverlay: false });
    expect(store.getState().settings).toMatchObject({ showOverlay: false, historyRetention: "month" });
  });

  it.each([
    ["the language", { language: "zh" }, () => [store.getState().locale, html.lang], ["en", "en"]],
    ["the theme", { theme: "dark" }, () => [html.classList.contains("dark")], [false]],
    ["a switch", { polish: false }, () => [store.getState().settings?.polish], [true]],
  ] as const)(
    "shows a refused save of %s as an error and goes back to the stored document",
    async (_, patch, effect, stored) => {
      vi.mocked(toast.error).mockClear();
      backend.on("save_settings", () => {
        throw "database is locked";
      });
      await expect(store.getState().patchSettings(patch)).rejects.toBe("database is locked");
      expect(toast.error).toHaveBeenCalledWith("database is locked");
      await vi.waitFor(() => expect(store.getState().settings).toEqual(defaultSettings));
      expect(effect()).toEqual(stored);
      expect(commands()).toEqual(["save_settings", "get_settings"]);
    },
  );

  it("does not put back a change that a newer save is carrying", async () => {
    const second = deferred<AppSettings>();
    let saves = 0;
    backend.on("save_settings", () => {
      if (saves++ === 0) throw "database is locked";
      return second.promise;
    });
    const first = store.getState().patchSettings({ polish: false });
    const later = store.getState().patchSettings({ layout: false });
    await expect(first).rejects.toBe("database is locked");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.getState().settings).toMatchObject({ polish: false, layout: false });
    second.resolve({ ...defaultSettings, polish: false, layout: false });
    await later;
    expect(store.getState().settings).toMatchObject({ polish: false, layout: false });
  });

  it("does nothing before the settings are loaded", async () => {
    store.setState({ settings: null });
    await store.getState().patchSettings({ theme: "dark" });
    expect(commands()).toEqual([]);
    expect(store.getState().settings).toBeNull();
  });

  it("keeps both of two quick changes, saving them one after the other", async () => {
    const replies = [deferred<AppSettings>(), deferred<AppSettings>()];
    let saves = 0;
    backend.on("save_settings", () => replies[saves++].promise);

    const first = store.getState().patchSettings({ theme: "dark" });
    const second = store.getState().patchSettings({ showOverlay: false });
    const both = { ...defaultSettings, theme: "dark", showOverlay: false };
    expect(store.getState().settings).toEqual(both);

    // The second save waits for the first.
    await vi.waitFor(() => expect(saves).toBe(1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(saves).toBe(1);

    // The first answer knows only the first change: it must not undo the second.
    replies[0].resolve({ ...defaultSettings, theme: "dark" });
    await first;
    expect(store.getState().settings).toEqual(both);

    await vi.waitFor(() => expect(saves).toBe(2));
    expect(backend.callsOf("save_settings")[1].args).toEqual({ value: both });
    replies[1].resolve(both);
    await second;
    expect(store.getState().settings).toEqual(both);
    expect(html.classList.contains("dark")).toBe(true);
  });

  it("goes on with the next save after one fails", async () => {
    let saves = 0;
    backend.on("save_settings", (args) => {
      if (saves++ === 0) throw "database is locked";
      return args!.value;
    });
    const first = store.getState().patchSettings({ polish: false });
    const second = store.getState().patchSettings({ layout: false });
    await expect(first).rejects.toBe("database is locked");
    await second;
    expect(store.getState().settings).toMatchObject({ polish: false, layout: false });
  });

  it("forgets the saves of before when the store is set back to its start", async () => {
    const stuck = deferred<AppSettings>();
    backend.on("save_settings", () => stuck.promise);
    void store.getState().patchSettings({ theme: "dark" }).catch(() => {});
    await vi.waitFor(() => expect(backend.callsOf("save_settings")).toHaveLength(1));

    store.setState(initialData());
    backend.reset();
    await loaded();
    const stop = wireEvents();
    // A reload is not taken for one overtaken by a save that will never answer.
    backend.on("get_settings", () => ({ ...defaultSettings, polish: false }));
    backend.emit("quillowind://data-changed", "settings");
    await vi.waitFor(() => expect(store.getState().settings?.polish).toBe(false));
    // Nor does a new save wait behind it.
    const saving = store.getState().patchSettings({ layout: false });
    await vi.waitFor(() => expect(backend.callsOf("save_settings")).toHaveLength(1));
    await saving;
    // The old save's late answer belongs to a store that is gone.
    stuck.resolve({ ...defaultSettings, theme: "dark" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.getState().settings).toMatchObject({ theme: "system", polish: false, layout: false });
    stop();
  });

  it("does not let a settings reload from before a change undo it", async () => {
    const stop = wireEvents();
    const reload = deferred<AppSettings>();
    backend.on("get_settings", () => reload.promise);
    backend.emit("quillowind://data-changed", "settings");
    await store.getState().patchSettings({ theme: "dark" });
    reload.resolve({ ...defaultSettings });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.getState().settings?.theme).toBe("dark");
    expect(html.classList.contains("dark")).toBe(true);
    stop();
  });
});

describe("refreshAccount", () => {
  it("keeps a failure apart from being signed out", async () => {
    backend.on("account_status", () => {
      throw "the service did not answer";
    });
    await store.getState().refreshAccount();
    expect(store.getState().account).toEqual({ state: "failed", message: "the service did not answer" });
    backend.on("account_status", () => null);
    await store.getState().refreshAccount();
    expect(store.getState().account).toEqual({ state: "ready", account: null });
  });

  it.each([
    ["a signed-out answer", () => null],
    ["a failure", () => Promise.reject("the service did not answer")],
  ])("drops %s that comes after a newer load's answer", async (_, late) => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let calls = 0;
    backend.on("account_status", () => answers[calls++].promise);
    const first = store.getState().refreshAccount();
    const second = store.getState().refreshAccount();
    answers[1].resolve({ plan_id: "free" });
    await second;
    answers[0].resolve(late());
    await first;
    expect(store.getState().account).toEqual({ state: "ready", account: { plan_id: "free" } });
  });
});

describe("openPlans", () => {
  it("loads the catalogue first when there is none, then opens", async () => {
    const catalogue = deferred<object>();
    backend.on("account_plans", () => catalogue.promise);
    const opening = store.getState().openPlans("renew");
    expect(store.getState().plansIntent).toBe("renew");
    expect(store.getState().plansOpen).toBe(false);
    catalogue.resolve({ plans: ["pro"] });
    await opening;
    expect(store.getState()).toMatchObject({ plansOpen: true, catalogue: { plans: ["pro"] } });
  });

  it("opens at once with a loaded catalogue and refreshes it behind", async () => {
    store.setState({ catalogue: { plans: ["old"] } });
    backend.on("account_plans", () => ({ plans: ["new"] }));
    const opening = store.getState().openPlans();
    expect(store.getState().plansOpen).toBe(true);
    expect(store.getState().plansIntent).toBeNull();
    await opening;
    await vi.waitFor(() => expect(store.getState().catalogue).toEqual({ plans: ["new"] }));
  });

  it("shows the failure and stays closed when the catalogue cannot be had", async () => {
    backend.on("account_plans", () => {
      throw "no network";
    });
    await store.getState().openPlans();
    expect(store.getState().plansOpen).toBe(false);
    expect(toast.error).toHaveBeenCalledWith("no network");
  });
});

describe("derived values", () => {
  it("texts and the document locale follow the store's locale", () => {
    const { result } = renderHook(() => ({ t: useTexts(), lang: useDocumentLocale() }));
    expect(result.current.t.app.start).toBe("Start");
    expect(result.current.lang).toBe("en");
    act(() => store.setState({ locale: "zh" }));
    expect(result.current.t.app.start).toBe("首页");
    expect(result.current.lang).toBe("zh-CN");
    expect(currentTexts().app.history).toBe("历史");
  });

  it.each([
    ["the built-in provider", "p-builtin", true],
    ["a local server", "p-local", false],
    ["a provider that is gone", "p-gone", false],
    ["no provider", null, false],
  ])("the built-in service is the default with %s: %s", (_, id, builtin) => {
    const local = { ...builtinProvider, id: "p-local", preset: "whisper-cpp" };
    store.setState({
      providers: [builtinProvider, local],
      settings: { ...defaultSettings, defaultTranscriptionProviderId: id },
    });
    const { result } = renderHook(() => useBuiltinDefault());
    expect(result.current).toBe(builtin);
  });
});
