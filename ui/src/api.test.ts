/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Api, errorText, Events } from "./api";
import { backend } from "./test/fakeBridge";

vi.mock("./bridge", () => import("./test/fakeBridge"));

type Method = keyof typeof Api;
type Row = [Method, unknown[], string, Record<string, unknown> | undefined];

const settings = { theme: "dark" };
const input = { preset: "whisper-cpp", name: "Local", baseUrl: "http://127.0.0.1:8477", apiKey: "", model: "local" };
const phone = { phone: "13800000000" };
const order = { kind: "plan", plan: "pro", yearly: true };

// Every method, what it is called with, and what the back end must receive.
const ROWS: Row[] = [
  ["start", [], "start_dictation", undefined],
  ["stop", [], "stop_dictation", undefined],
  ["toggle", [], "toggle_dictation", undefined],
  ["cancel", [], "cancel_dictation", undefined],
  ["status", [], "current_status", undefined],
  ["audioDevices", [], "audio_devices", undefined],
  ["startMicCheck", ["pulse:vmic"], "start_mic_check", { device: "pulse:vmic" }],
  ["stopMicCheck", [true], "stop_mic_check", { keep: true }],
  ["accessibilityGranted", [], "accessibility_granted", undefined],
  ["requestAccessibility", [], "request_accessibility", undefined],
  ["inputMonitoringMissing", [], "input_monitoring_missing", undefined],
  ["requestInputMonitoring", [], "request_input_monitoring", undefined],
  ["globeKeyTaken", [], "globe_key_taken", undefined],
  ["openKeyboardSettings", [], "open_keyboard_settings", undefined],
  ["listTakes", ["f1", 50, "hello"], "list_takes", { folderId: "f1", limit: 50, search: "hello" }],
  ["moveTake", ["t1", null], "move_take", { id: "t1", folderId: null }],
  ["deleteTake", ["t1"], "delete_take", { id: "t1" }],
  ["takesBetween", ["2026-03-01", "2026-03-02"], "takes_between", { from: "2026-03-01", to: "2026-03-02" }],
  ["usageSince", ["2026-01-01"], "usage_since", { from: "2026-01-01" }],
  ["usageMonths", [], "usage_months", undefined],
  ["clearUsage", [], "clear_usage", undefined],
  ["deleteTakes", [["a", "b"]], "delete_takes", { ids: ["a", "b"] }],
  ["takeStats", [], "take_stats", undefined],
  ["recordingAudio", ["t1"], "recording_audio", { id: "t1" }],
  ["getTake", ["t1"], "get_take", { id: "t1" }],
  ["retranscribeTake", ["t1"], "retranscribe_take", { id: "t1" }],
  ["editTake", ["t1", "new text"], "edit_take", { id: "t1", text: "new text" }],
  ["listFolders", [null], "list_folders", { parent: null }],
  ["allFolders", [], "all_folders", undefined],
  ["folderPath", ["f2"], "folder_path", { id: "f2" }],
  ["createFolder", ["f1", "Notes"], "create_folder", { parent: "f1", name: "Notes" }],
  ["renameFolder", ["f1", "Ideas"], "rename_folder", { id: "f1", name: "Ideas" }],
  ["moveFolder", ["f2", null], "move_folder", { id: "f2", parent: null }],
  ["deleteFolder", ["f2", true], "delete_folder", { id: "f2", recursive: true }],
  ["suspendShortcuts", [], "suspend_shortcuts", undefined],
  ["resumeShortcuts", [], "resume_shortcuts", undefined],
  ["singleKeyFromWindow", ["ControlRight", false], "single_key_from_window", { code: "ControlRight", down: false }],
  ["getSettings", [], "get_settings", undefined],
  ["systemLanguage", [], "system_language", undefined],
  ["saveSettings", [settings], "save_settings", { value: settings }],
  ["retentionPreview", [settings], "retention_preview", { value: settings }],
  ["providerPresets", [], "provider_presets", undefined],
  ["listProviders", [], "list_providers", undefined],
  ["createProvider", [input], "create_provider", { input }],
  ["updateProvider", ["p1", input], "update_provider", { id: "p1", input }],
  ["deleteProvider", ["p1"], "delete_provider", { id: "p1" }],
  ["checkProvider", [input], "check_provider", { input }],
  ["sendCode", [phone], "account_send_code", { identity: phone }],
  ["signIn", [phone, "123456"], "account_verify", { identity: phone, code: "123456" }],
  ["linkCode", [phone], "account_link_code", { identity: phone }],
  ["linkVerify", [phone, "654321"], "account_link_verify", { identity: phone, code: "654321" }],
  ["removeIdentity", ["phone"], "account_remove_identity", { email: false }],
  ["signOut", [], "account_sign_out", undefined],
  ["deleteAccount", [], "account_delete", undefined],
  ["account", [], "account_status", undefined],
  ["plans", [], "account_plans", undefined],
  ["createOrder", [order], "account_create_order", { order }],
  ["quote", [order], "account_quote", { order }],
  ["order", ["o1"], "account_order", { id: "o1" }],
  ["copyText", ["copied"], "copy_text", { text: "copied" }],
  ["showMainWindow", [], "show_main_window", undefined],
  ["hideMainWindow", [], "hide_main_window", undefined],
  ["appVersion", [], "app_version", undefined],
  ["checkUpdate", [], "check_update", undefined],
  ["installUpdate", [], "install_update", undefined],
  ["pendingUpdate", [], "pending_update", undefined],
  ["restartToUpdate", [], "restart_to_update", undefined],
];

// Answers every command with its own name so a reply can be traced back.
beforeEach(() => {
  backend.reset();
  const commands = new Set([...ROWS.map((row) => row[2]), "copy_image", "save_image"]);
  for (const command of commands) backend.on(command, () => `reply of ${command}`);
});

async function invokeMethod(method: Method, params: unknown[]) {
  const fn = Api[method] as (...args: unknown[]) => Promise<unknown>;
  return fn(...params);
}

describe("Api", () => {
  it.each(ROWS)("%s sends %j", async (method, params, command, args) => {
    const reply = await invokeMethod(method, params);
    expect(backend.calls).toHaveLength(1);
    const [call] = backend.calls;
    expect(call.command).toBe(command);
    // Argument names and their order are the back end's contract.
    expect(call.args).toEqual(args);
    if (args) expect(Object.keys(call.args!)).toEqual(Object.keys(args));
    expect(call.options?.body).toBeUndefined();
    expect(reply).toBe(`reply of ${command}`);
  });

  it("has one method per command, 69 in all", () => {
    const tabled = [...ROWS.map((row) => row[0]), "copyImage", "saveImage"];
    expect(Object.keys(Api).sort()).toEqual([...tabled].sort());
    const commands = new Set([...ROWS.map((row) => row[2]), "copy_image", "save_image"]);
    expect(commands.size).toBe(69);
  });

  it.each([
    ["email", true],
    ["phone", false],
  ] as const)("removeIdentity of the kind %s sends email %s", async (kind, email) => {
    await Api.removeIdentity(kind);
    expect(backend.calls[0].args).toEqual({ email });
  });

  it("listTakes sends null for every argument it is not given", async () => {
    await Api.listTakes();
    expect(backend.calls[0].args).toEqual({ folderId: null, limit: null, search: null });
  });

  it("saveImage sends the picture as the body and the month as a header, with no JSON arguments", async () => {
    const picture = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    await Api.saveImage(picture, "2026-03");
    const [call] = backend.calls;
    expect(call.command).toBe("save_image");
    expect(call.args).toBeUndefined();
    expect(call.options?.body).toBe(picture);
    expect(call.options?.headers).toEqual({ month: "2026-03" });
  });

  it("copyImage sends the picture as the body and nothing else", async () => {
    const picture = new Uint8Array([1, 2, 3]);
    await Api.copyImage(picture);
    const [call] = backend.calls;
    expect(call.command).toBe("copy_image");
    expect(call.args).toBeUndefined();
    expect(call.options).toEqual({ body: picture });
  });

  it("rejects with the back end's failure text", async () => {
    backend.on("delete_take", () => {
      throw "that take does not exist";
    });
    await expect(Api.deleteTake("gone")).rejects.toBe("that take does not exist");
  });
});

// C++ source without its comments, which name events without emitting them.
// Strings and character literals are kept whole: "quillowind://" is no comment.
function withoutComments(code: string): string {
  return code.replace(
    /("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|\/\/[^\n]*|\/\*[\s\S]*?\*\//g,
    (_match, literal: string | undefined) => literal ?? " ",
  );
}

// The event names the back end passes to its emitter, read from its sources:
// the literal name, or the constant holding it in the same file.
function backendEventNames(): { names: Set<string>; unread: string[] } {
  const root = join(dirname(fileURLToPath(import.meta.url)), "../../src");
  const names = new Set<string>();
  const unread: string[] = [];
  const files = readdirSync(root, { recursive: true, encoding: "utf8" })
    .filter((file) => /\.(cpp|hpp)$/.test(file));
  for (const file of files) {
    const code = withoutComments(readFileSync(join(root, file), "utf8"));
    const constants = new Map(
      [...code.matchAll(/\b(\w+)\s*=\s*"(quillowind:\/\/[^"]+)"/g)].map((m) => [m[1], m[2]]),
    );
    // The event name: the first argument of emit, the second of emit_to.
    for (const call of code.matchAll(/\bevents_?\s*(?:\.|->)\s*(emit(?:_to)?)\s*\(/g)) {
      let rest = code.slice(call.index! + call[0].length);
      if (call[1] === "emit_to") rest = rest.replace(/^[^,()]*,/, "");
      rest = rest.trimStart();
      const literal = /^"(quillowind:\/\/[^"]+)"/.exec(rest);
      const constant = /^(\w+)\s*,/.exec(rest);
      const name = literal?.[1] ?? (constant && constants.get(constant[1]));
      if (name) names.add(name);
      else unread.push(`${file}: ${call[0]}${rest.slice(0, 40)}`);
    }
  }
  return { names, unread };
}

// Named by the page for back-end parts still to come; none of them may be
// sent under another name meanwhile.
const NOT_SENT_YET = new Set<string>();

describe("Events", () => {
  it("are the names the back end emits, on both sides", () => {
    const { names, unread } = backendEventNames();
    // An emission whose name this reading cannot see would slip past it.
    expect(unread).toEqual([]);
    const page = Object.entries(Events)
      .filter(([key]) => !NOT_SENT_YET.has(key))
      .map(([, name]) => name);
    expect([...names].sort()).toEqual(page.sort());
    for (const key of NOT_SENT_YET) {
      expect([...names], `${key} is sent now: it is not one to come`).not.toContain(
        Events[key as keyof typeof Events],
      );
    }
  });
});

describe("errorText", () => {
  afterEach(() => {
    document.documentElement.lang = "en";
  });

  it.each([
    ["en", "a text", "microphone: no device", "microphone: no device"],
    ["zh-CN", "a text", "麦克风：没有设备", "麦克风：没有设备"],
    ["en", "an error object", new Error("Load failed"), "Load failed"],
    ["zh-CN", "an error object", new TypeError("网络错误"), "网络错误"],
    ["en", "a number", 42, "Something went wrong."],
    ["zh-CN", "an object", { code: 7 }, "出了点问题"],
    ["zh", "nothing", undefined, "出了点问题"],
    ["fr", "null", null, "Something went wrong."],
    ["en", "an empty text", "", "Something went wrong."],
    ["zh-CN", "a blank text", "  ", "出了点问题"],
    ["en", "an error without a message", new Error(""), "Something went wrong."],
  ])("with the page in %s shows %s as expected", (lang, _kind, failure, shown) => {
    document.documentElement.lang = lang;
    expect(errorText(failure)).toBe(shown);
  });
});
