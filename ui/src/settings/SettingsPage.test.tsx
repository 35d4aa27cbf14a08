import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialData, useAppStore } from "../store";
import { backend, builtinProvider, defaultSettings, deferred, presetsIn } from "../test/fakeBridge";
import type { AppSettings, Locale, Provider } from "../types";
import { SettingsPage } from "./SettingsPage";

vi.mock("../bridge", () => import("../test/fakeBridge"));
vi.mock("sonner", () => ({ toast: { error: vi.fn() } }));

const store = useAppStore;
const html = document.documentElement;

// What the page reads on its own whenever it is shown: the permission answers,
// the microphone list and the version row's running and pending versions. The commands a change makes come on top of these.
const SHOWN_READS = new Set([
  "accessibility_granted",
  "input_monitoring_missing",
  "audio_devices",
  "app_version",
  "pending_update",
]);
const SHORTCUT_AND_MICROPHONE = ["Shortcut", "Activation", "Cancel key", "Microphone"];
const commandsMade = () =>
  backend.calls.map((call) => call.command).filter((command) => !SHOWN_READS.has(command));

const localProvider: Provider = {
  ...builtinProvider,
  id: "p-local",
  preset: "whisper-cpp",
  name: "Local Whisper",
  baseUrl: "http://127.0.0.1:8477/v1",
  apiKey: "sk-local",
  model: "large-v3",
  options: { temperature: 0 },
};

const whisperPreset = {
  id: "whisper-cpp",
  label: "Local Whisper",
  baseUrl: "http://127.0.0.1:8477",
  defaultModel: "local",
  models: ["local", "large-v3"],
  keyUrl: "",
  note: "whisper.cpp running on this computer.",
  opus: false,
  needsKey: false,
};

const keyedPreset = {
  ...whisperPreset,
  id: "keyed",
  label: "Keyed",
  keyUrl: "https://keys.example/new",
  needsKey: true,
};

function prepare({
  settings = {},
  providers = [builtinProvider],
  locale = "en",
  systemLocale = locale,
  presets = [...presetsIn(locale), whisperPreset],
}: {
  settings?: Partial<AppSettings>;
  providers?: Provider[];
  locale?: Locale;
  systemLocale?: Locale;
  presets?: typeof whisperPreset[];
} = {}) {
  const document = { ...defaultSettings, ...settings };
  backend.on("get_settings", () => ({ ...document }));
  backend.on("list_providers", () => providers);
  backend.on("provider_presets", () => presets);
  store.setState({
    ...initialData(),
    ready: true,
    settings: document,
    providers,
    presets,
    locale,
    systemLocale,
    account: { state: "ready", account: { id: "u1" } },
  });
}

beforeEach(() => {
  backend.reset();
  store.setState(initialData());
  vi.mocked(toast.error).mockClear();
  html.className = "";
  html.lang = "en";
});

const section = (title: string) => screen.getByRole("region", { name: title });
const rowLabels = (title: string) =>
  within(section(title))
    .getAllByRole("group")
    .map((row) => document.getElementById(row.getAttribute("aria-labelledby")!)!.textContent);

/** Opens a select by its accessible name and picks the item with `label`. */
async function choose(name: string, label: string) {
  const trigger = screen.getByRole("combobox", { name });
  openSelect(trigger);
  fireEvent.click(await screen.findByRole("option", { name: label }));
}

function openSelect(trigger: HTMLElement) {
  fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" });
}

const savedDocuments = () =>
  backend.callsOf("save_settings").map((call) => call.args!.value as AppSettings);

describe("SettingsPage", () => {
  it("shows nothing before the settings arrive", () => {
    const { container } = render(<SettingsPage />);
    expect(container.innerHTML).toBe("");
  });

  it("lays out its sections and the page's own rows in order", () => {
    prepare();
    render(<SettingsPage />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Settings");
    expect(screen.getAllByRole("region").map((region) => region.querySelector("h2")!.textContent)).toEqual([
      "Dictation",
      "General",
      "Advanced",
      "Account",
    ]);
    expect(rowLabels("General")).toEqual([
      "Language",
      "Appearance",
      "Show the recording overlay",
      "History",
      "Recordings",
      "Statistics",
      "Keyboard shortcuts",
      "Automatic updates",
      "Version",
    ]);
  });

  it.each([
    [
      "the built-in service with an account",
      builtinProvider,
      ["Free", "Words this month", ...SHORTCUT_AND_MICROPHONE, "Polish automatically", "Smart layout"],
    ],
    [
      "a local server",
      localProvider,
      [...SHORTCUT_AND_MICROPHONE, "Polish automatically", "Smart layout"],
    ],
  ])("opens the Dictation section with the plan rows only when the default is %s", (_, provider, rows) => {
    prepare({ settings: { defaultTranscriptionProviderId: provider.id }, providers: [provider] });
    render(<SettingsPage />);
    // The plan and its words lead with the built-in service; the shortcut
    // rows and the microphone come next, and the dictation switches close it.
    expect(rowLabels("Dictation")).toEqual(rows);
  });

  it("switches the page to the system's Chinese at once when the language follows the system", async () => {
    prepare({ settings: { language: "en" }, systemLocale: "zh" });
    const saving = deferred<AppSettings>();
    backend.on("save_settings", () => saving.promise);
    render(<SettingsPage />);
    await choose("Language", "Match the system");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("设置");
    expect(html.lang).toBe("zh-CN");
    expect(savedDocuments()).toEqual([{ ...defaultSettings, language: "system" }]);
    await act(async () => saving.resolve({ ...defaultSettings, language: "system" }));
  });

  it.each([
    ["en", "Language", ["Match the system", "中文", "English"]],
    ["zh", "语言", ["跟随系统", "中文", "English"]],
  ] as const)("lists the languages by their own names in %s", async (locale, name, items) => {
    prepare({ locale });
    render(<SettingsPage />);
    openSelect(screen.getByRole("combobox", { name }));
    const options = await screen.findAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual(items);
  });

  it("turns the page dark as soon as the dark theme is chosen", async () => {
    prepare();
    render(<SettingsPage />);
    await choose("Appearance", "Dark");
    expect(html.classList.contains("dark")).toBe(true);
    await waitFor(() => expect(savedDocuments()).toEqual([{ ...defaultSettings, theme: "dark" }]));
  });

  it("hints at the shortcuts list with Ctrl + / and opens it", () => {
    prepare();
    render(<SettingsPage />);
    const row = screen.getByRole("group", { name: "Keyboard shortcuts" });
    const caps = within(row).getAllByText((_, node) => node?.tagName === "KBD");
    expect(caps.map((cap) => cap.textContent)).toEqual(["Ctrl", "/"]);
    expect(row.textContent).toContain("Press Ctrl+/ any time to see them.");
    fireEvent.click(within(row).getByRole("button", { name: "View" }));
    expect(store.getState().shortcutsOpen).toBe(true);
  });

  it.each([
    ["polish", "Polish automatically"],
    ["layout", "Smart layout"],
    ["showOverlay", "Show the recording overlay"],
  ] as const)("saves %s alone when its switch is toggled", async (key, name) => {
    prepare();
    render(<SettingsPage />);
    const control = screen.getByRole("switch", { name });
    expect(control.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(control);
    expect(control.getAttribute("aria-checked")).toBe("false");
    await waitFor(() => expect(savedDocuments()).toHaveLength(1));
    const [saved] = savedDocuments();
    const changed = Object.keys(saved).filter(
      (k) => saved[k as keyof AppSettings] !== defaultSettings[k as keyof AppSettings],
    );
    expect(changed).toEqual([key]);
  });

  describe("a refused save", () => {
    const refuse = () =>
      backend.on("save_settings", () => {
        throw "database is locked";
      });

    it.each([
      ["Polish automatically"],
      ["Smart layout"],
      ["Show the recording overlay"],
    ])("shows the error and turns %s back on", async (name) => {
      prepare();
      refuse();
      render(<SettingsPage />);
      const control = screen.getByRole("switch", { name });
      fireEvent.click(control);
      await waitFor(() => expect(toast.error).toHaveBeenCalledWith("database is locked"));
      await waitFor(() => expect(control.getAttribute("aria-checked")).toBe("true"));
    });

    it.each([
      ["Language", "中文", "English", "Language"],
      ["Appearance", "Dark", "Light", "Appearance"],
    ])("shows the error and puts the %s select back", async (name, picked, stored, nameAfter) => {
      prepare({ settings: { language: "en", theme: "light" } });
      refuse();
      render(<SettingsPage />);
      await choose(name, picked);
      await waitFor(() => expect(toast.error).toHaveBeenCalledWith("database is locked"));
      await waitFor(() =>
        expect(screen.getByRole("combobox", { name: nameAfter }).textContent).toBe(stored),
      );
      expect(html.classList.contains("dark")).toBe(false);
      expect(html.lang).toBe("en");
    });
  });
});

describe("the service row", () => {
  const serviceSelect = () => screen.getByRole("combobox", { name: "Speech recognition" });
  const hint = () => document.querySelector('[data-part="provider-hint"]')?.textContent ?? null;

  it.each([
    ["the built-in service", builtinProvider, "Built-in (default)", null],
    ["a local server", localProvider, "Local Whisper", "127.0.0.1:8477 · large-v3"],
    ["an address that does not parse", { ...localProvider, baseUrl: "127.0.0.1 port 8477" }, "Local Whisper", "127.0.0.1 port 8477 · large-v3"],
    ["an address with no host", { ...localProvider, baseUrl: "localhost:8477" }, "Local Whisper", "localhost:8477 · large-v3"],
  ])("shows %s and its address", (_, provider, shown, address) => {
    prepare({ settings: { defaultTranscriptionProviderId: provider.id }, providers: [builtinProvider, provider] });
    render(<SettingsPage />);
    expect(serviceSelect().textContent).toBe(shown);
    expect(hint()).toBe(address);
    expect(within(section("Advanced")).queryByRole("button", { name: "Edit" }) !== null).toBe(address !== null);
  });

  it("asks for a choice when the default names no provider", () => {
    prepare({ settings: { defaultTranscriptionProviderId: "p-gone" } });
    render(<SettingsPage />);
    expect(serviceSelect().textContent).toBe("Choose a service");
    expect(hint()).toBeNull();
  });

  it("switches to the built-in service's existing row without making another", async () => {
    prepare({ settings: { defaultTranscriptionProviderId: localProvider.id }, providers: [builtinProvider, localProvider] });
    render(<SettingsPage />);
    await choose("Speech recognition", "Built-in (default)");
    await waitFor(() => expect(savedDocuments()).toHaveLength(1));
    expect(backend.callsOf("create_provider")).toEqual([]);
    expect(savedDocuments()[0].defaultTranscriptionProviderId).toBe(builtinProvider.id);
    expect(commandsMade()).toEqual(["list_providers", "save_settings"]);
  });

  it("makes the built-in service's row first when it is missing", async () => {
    prepare({ settings: { defaultTranscriptionProviderId: localProvider.id }, providers: [localProvider] });
    const made = { ...builtinProvider, id: "p-new" };
    backend.on("create_provider", () => made);
    render(<SettingsPage />);
    await choose("Speech recognition", "Built-in (default)");
    await waitFor(() => expect(savedDocuments()).toHaveLength(1));
    expect(backend.callsOf("create_provider").map((call) => call.args)).toEqual([
      {
        input: {
          preset: "quillowind",
          name: "Quillowind",
          baseUrl: "https://service.example/v1",
          apiKey: "",
          model: "qwen-audio-3.1-asr-flash",
        },
      },
    ]);
    expect(commandsMade()).toEqual(["create_provider", "list_providers", "save_settings"]);
    expect(savedDocuments()[0].defaultTranscriptionProviderId).toBe("p-new");
  });

  it("keeps the default and says why when the built-in row cannot be made", async () => {
    prepare({ settings: { defaultTranscriptionProviderId: localProvider.id }, providers: [localProvider] });
    backend.on("create_provider", () => {
      throw "database is locked";
    });
    render(<SettingsPage />);
    await choose("Speech recognition", "Built-in (default)");
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("database is locked"));
    expect(savedDocuments()).toEqual([]);
  });
});

describe("the service dialog", () => {
  const dialog = () => screen.getByRole("dialog");
  const field = (name: string) => within(dialog()).getByLabelText(name) as HTMLInputElement;
  const button = (name: string) => within(dialog()).getByRole("button", { name }) as HTMLButtonElement;
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });

  async function openFor(label = "Local Whisper", options: Parameters<typeof prepare>[0] = {}) {
    prepare(options);
    render(<SettingsPage />);
    await choose("Speech recognition", label);
    return screen.findByRole("dialog");
  }

  it.each([
    ["no saved provider", [builtinProvider], ["http://127.0.0.1:8477", "", "local"]],
    ["a saved provider", [builtinProvider, localProvider], ["http://127.0.0.1:8477/v1", "sk-local", "large-v3"]],
  ])("opens with %s's values, the endpoint focused", async (_, providers, values) => {
    await openFor("Local Whisper", { providers });
    expect(within(dialog()).getByRole("heading").textContent).toBe("Local Whisper");
    expect([field("Endpoint"), field("API key"), field("Model")].map((input) => input.value)).toEqual(values);
    expect(document.activeElement).toBe(field("Endpoint"));
    expect(field("API key").type).toBe("password");
    expect(field("Model").getAttribute("list")).toBe("models-whisper-cpp");
    expect([...document.querySelectorAll("#models-whisper-cpp option")].map((o) => o.getAttribute("value"))).toEqual(["local", "large-v3"]);
    expect(dialog().textContent).toContain("Leave empty if the server does not ask for one.");
  });

  it.each([
    ["an endpoint of spaces", "Endpoint", "   ", false],
    ["a model of spaces", "Model", " \t", false],
    ["no key where none is needed", "API key", "", true],
  ])("with %s in the %s field, Check and Save are enabled: %s", async (_, name, value, enabled) => {
    await openFor();
    type(name, value);
    expect(button("Check connection").disabled).toBe(!enabled);
    expect(button("Save").disabled).toBe(!enabled);
    fireEvent.submit(field("Endpoint").form!);
    await act(async () => {});
    expect(backend.callsOf("create_provider").length).toBe(enabled ? 1 : 0);
  });

  it("needs a key for a preset that asks for one, and offers the page to get it", async () => {
    await openFor("Keyed", { presets: [...presetsIn("en"), keyedPreset] });
    expect(button("Save").disabled).toBe(true);
    expect(dialog().textContent).not.toContain("Leave empty");
    type("API key", " sk-1 ");
    expect(button("Save").disabled).toBe(false);
    fireEvent.click(button("Get a key"));
    await waitFor(() =>
      expect(backend.callsOf("plugin:opener|open_url").map((c) => c.args?.url)).toEqual(["https://keys.example/new"]),
    );
  });

  it("shows a successful check in the normal colour", async () => {
    await openFor();
    backend.on("check_provider", () => "Connected.");
    fireEvent.click(button("Check connection"));
    const line = await within(dialog()).findByText("Connected.");
    expect(line.className).not.toContain("text-destructive");
    expect(backend.callsOf("check_provider")[0].args).toEqual({
      input: {
        preset: "whisper-cpp",
        name: "Local Whisper",
        baseUrl: "http://127.0.0.1:8477",
        apiKey: "",
        model: "local",
        options: {},
      },
    });
  });

  it.each([
    ["the server refuses", "Local Whisper: 401 Unauthorized"],
    [
      "plain http leaves this computer",
      "plain http:// is only allowed to this computer (127.0.0.1, ::1 or localhost); use https:// for stt.example",
    ],
  ])("keeps the dialog open with the failure in red when %s", async (_, failure) => {
    await openFor();
    type("Endpoint", "http://stt.example/v1");
    type("API key", "sk-1");
    const reply = deferred<string>();
    backend.on("check_provider", () => reply.promise);
    fireEvent.click(button("Check connection"));
    expect(button("Checking…").disabled).toBe(true);
    await act(async () => reply.reject(failure));
    const line = within(dialog()).getByText(failure);
    expect(line.className).toContain("text-destructive");
    expect(button("Check connection").disabled).toBe(false);
    expect(field("Endpoint").value).toBe("http://stt.example/v1");
  });

  it("stores a new provider, closes, makes it the default and gives the focus back to the select", async () => {
    await openFor();
    const stored = { ...localProvider, id: "p-made" };
    backend.on("create_provider", () => stored);
    type("Model", "  large-v3 ");
    fireEvent.click(button("Save"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(savedDocuments()).toHaveLength(1));
    expect(backend.callsOf("create_provider")[0].args).toEqual({
      input: {
        preset: "whisper-cpp",
        name: "Local Whisper",
        baseUrl: "http://127.0.0.1:8477",
        apiKey: "",
        model: "large-v3",
        options: {},
      },
    });
    expect(savedDocuments()[0].defaultTranscriptionProviderId).toBe("p-made");
    expect(document.activeElement).toBe(screen.getByRole("combobox", { name: "Speech recognition" }));
  });

  it("updates the saved provider from the Edit button, keeping its options", async () => {
    prepare({ settings: { defaultTranscriptionProviderId: localProvider.id }, providers: [builtinProvider, localProvider] });
    backend.on("update_provider", (args) => ({ ...localProvider, ...(args!.input as object) }));
    render(<SettingsPage />);
    fireEvent.click(within(section("Advanced")).getByRole("button", { name: "Edit" }));
    await screen.findByRole("dialog");
    type("Endpoint", "http://localhost:9000/v1");
    fireEvent.submit(field("Endpoint").form!);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(backend.callsOf("update_provider").map((call) => call.args)).toEqual([
      {
        id: "p-local",
        input: {
          preset: "whisper-cpp",
          name: "Local Whisper",
          baseUrl: "http://localhost:9000/v1",
          apiKey: "sk-local",
          model: "large-v3",
          options: { temperature: 0 },
        },
      },
    ]);
    expect(backend.callsOf("create_provider")).toEqual([]);
  });

  it("stays open with the typed values when the save fails", async () => {
    await openFor();
    backend.on("create_provider", () => {
      throw "database is locked";
    });
    type("Model", "medium");
    fireEvent.click(button("Save"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("database is locked"));
    expect(field("Model").value).toBe("medium");
    expect(button("Save").disabled).toBe(false);
    expect(savedDocuments()).toEqual([]);
  });

  it("leaves the choice as it was and forgets the typing when cancelled", async () => {
    await openFor();
    type("Model", "medium");
    fireEvent.click(button("Cancel"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const select = screen.getByRole("combobox", { name: "Speech recognition" });
    expect(select.textContent).toBe("Built-in (default)");
    expect(document.activeElement).toBe(select);
    expect(commandsMade()).toEqual([]);
    await choose("Speech recognition", "Local Whisper");
    await screen.findByRole("dialog");
    expect(field("Model").value).toBe("local");
  });
});
