import { Blob as NodeBlob } from "node:buffer";
import { afterEach, describe, expect, it, vi } from "vitest";
import { errorText } from "./api";
import { invoke, listen, openLink, pageReady } from "./bridge";

interface SentRequest {
  url: string;
  method: string | undefined;
  headers: Headers;
  body: unknown;
}

// Replaces fetch with one that records the request and answers with `reply`.
function mockFetch(reply: () => Response | Promise<Response>) {
  const sent: SentRequest[] = [];
  const fetchMock = vi.fn(
    async (input: RequestInfo | URL, init?: RequestInit) => {
      sent.push({
        url: String(input),
        method: init?.method,
        headers: new Headers(init?.headers),
        body: init?.body,
      });
      return reply();
    },
  );
  vi.stubGlobal("fetch", fetchMock);
  return sent;
}

const jsonReply = (value: unknown) =>
  new Response(JSON.stringify(value), {
    headers: { "Content-Type": "application/json" },
  });

// By tag, not instanceof: the test environment's encoder builds its arrays in
// another realm.
function expectBytes(body: unknown): Uint8Array {
  expect(Object.prototype.toString.call(body)).toBe("[object Uint8Array]");
  return body as Uint8Array;
}

function decodeJsonBody(body: unknown): unknown {
  return JSON.parse(new TextDecoder().decode(expectBytes(body)));
}

describe("invoke requests", () => {
  it("posts to the ipc scheme with the command name encoded", async () => {
    const sent = mockFetch(() => jsonReply(null));
    await invoke("plugin:opener|open_url", {
      url: "https://example.org/a?b=c",
      with: null,
    });
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe("ipc://localhost/plugin%3Aopener%7Copen_url");
    expect(sent[0].method).toBe("POST");
  });

  it.each([
    ["given arguments", { value: { language: "zh", note: '引号 " and é' } }],
    ["no arguments", undefined],
  ])("sends JSON commands as UTF-8 bytes (%s)", async (_, args) => {
    const sent = mockFetch(() => jsonReply(null));
    await invoke("save_settings", args);
    expect(sent[0].headers.get("Content-Type")).toBe("application/json");
    expect(decodeJsonBody(sent[0].body)).toEqual(args ?? {});
  });

  it.each([
    ["a Uint8Array", (bytes: Uint8Array) => bytes],
    ["an ArrayBuffer", (bytes: Uint8Array) => bytes.slice().buffer],
    [
      "a view into a larger buffer",
      (bytes: Uint8Array) => {
        const larger = new Uint8Array(bytes.length + 4).fill(7);
        larger.set(bytes, 2);
        return larger.subarray(2, 2 + bytes.length);
      },
    ],
    // jsdom's Blob lacks arrayBuffer(); Node's stands in for the browser's.
    [
      "a Blob",
      (bytes: Uint8Array) => new NodeBlob([bytes.slice()]) as unknown as Blob,
    ],
  ])(
    "sends a raw body given as %s as bytes with its headers",
    async (_, wrap) => {
      const picture = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255]);
      const sent = mockFetch(() => jsonReply("/home/u/Downloads/2026-03.png"));
      const reply = await invoke(
        "save_image",
        { ignored: true },
        {
          body: wrap(picture),
          headers: { month: "2026-03" },
        },
      );
      expect(reply).toBe("/home/u/Downloads/2026-03.png");
      expect(sent[0].url).toBe("ipc://localhost/save_image");
      expect(sent[0].headers.get("Content-Type")).toBe(
        "application/octet-stream",
      );
      expect(sent[0].headers.get("month")).toBe("2026-03");
      expect(Array.from(expectBytes(sent[0].body))).toEqual(
        Array.from(picture),
      );
    },
  );

  it("keeps the content type of the body even when a caller names another", async () => {
    const sent = mockFetch(() => jsonReply(null));
    await invoke("copy_image", undefined, {
      body: new Uint8Array([1]),
      headers: { "content-type": "image/png" },
    });
    expect(sent[0].headers.get("Content-Type")).toBe(
      "application/octet-stream",
    );
  });

  it("opens links and announces readiness through the shell's own commands", async () => {
    const sent = mockFetch(() => jsonReply(null));
    await openLink("https://example.org/terms/");
    await pageReady();
    expect(sent.map((request) => request.url)).toEqual([
      "ipc://localhost/plugin%3Aopener%7Copen_url",
      "ipc://localhost/plugin%3Ashell%7Cpage_ready",
    ]);
    expect(decodeJsonBody(sent[0].body)).toEqual({
      url: "https://example.org/terms/",
      with: null,
    });
    expect(decodeJsonBody(sent[1].body)).toEqual({});
  });
});

describe("invoke replies", () => {
  it.each([
    [
      "a JSON object",
      jsonReply({ id: 7, tags: ["a"] }),
      { id: 7, tags: ["a"] },
    ],
    ["JSON null", jsonReply(null), null],
    ["an empty body", new Response("", { status: 200 }), null],
    [
      "an empty JSON body",
      new Response("", { headers: { "Content-Type": "application/json" } }),
      null,
    ],
  ])("resolves %s as its JSON value", async (_, response, expected) => {
    mockFetch(() => response);
    await expect(invoke("get_settings")).resolves.toEqual(expected);
  });

  it.each([
    "application/octet-stream",
    "Application/Octet-Stream; charset=binary",
  ])("resolves a %s reply as a Uint8Array of its bytes", async (type) => {
    const bytes = new Uint8Array([82, 73, 70, 70, 0, 1, 2]);
    mockFetch(() => new Response(bytes, { headers: { "Content-Type": type } }));
    const reply = await invoke<Uint8Array>("recording_audio", { id: "t1" });
    expect(reply).toBeInstanceOf(Uint8Array);
    expect(Array.from(reply)).toEqual(Array.from(bytes));
  });

  it("resolves an empty raw reply as zero bytes, not null", async () => {
    mockFetch(
      () =>
        new Response(new Uint8Array(), {
          headers: { "Content-Type": "application/octet-stream" },
        }),
    );
    const reply = await invoke<Uint8Array>("stop_mic_check", { keep: false });
    expect(reply).toBeInstanceOf(Uint8Array);
    expect(reply.byteLength).toBe(0);
  });

  it.each([
    [400, "Command nope not found"],
    [500, "无法复制到剪贴板：no owner"],
    [404, ""],
  ])("rejects a %i reply with its text", async (status, text) => {
    mockFetch(
      () =>
        new Response(text, {
          status,
          headers: { "Content-Type": "text/plain; charset=utf-8" },
        }),
    );
    await expect(invoke("nope")).rejects.toBe(text);
  });

  it("rejects with a text when a successful reply is not JSON", async () => {
    mockFetch(() => new Response("<html>", { status: 200 }));
    const failure = await invoke("get_settings").catch((error) => error);
    expect(typeof failure).toBe("string");
    expect(failure).not.toBe("");
  });

  it("rejects with the message text when the request itself fails", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        throw new TypeError("Load failed");
      }),
    );
    await expect(invoke("current_status")).rejects.toBe("Load failed");
  });

  it.each([
    ["an object", { reason: "gone" }],
    ["an error without a message", new TypeError("")],
    ["an empty reply text", ""],
  ])(
    "a request that fails with %s reads as the general text",
    async (_, thrown) => {
      vi.stubGlobal(
        "fetch",
        vi.fn(async () => {
          throw thrown;
        }),
      );
      const failure = await invoke("current_status").catch((error) => error);
      expect(errorText(failure)).toBe("Something went wrong.");
    },
  );
});

describe("events", () => {
  const deliver = (name: string, payload: unknown) =>
    window.__qwEvent!(name, payload);
  const cleanups: Array<() => void> = [];
  afterEach(() => cleanups.splice(0).forEach((stop) => stop()));

  it("installs the event entry point when the module loads", () => {
    expect(typeof window.__qwEvent).toBe("function");
  });

  it("delivers payloads to the handlers of that event until they unlisten", () => {
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const stopFirst = listen<number>("quillowind://level", first);
    cleanups.push(listen<number>("quillowind://level", second));
    cleanups.push(listen<string>("quillowind://navigate", other));

    deliver("quillowind://level", 0.25);
    expect(first).toHaveBeenCalledWith(0.25);
    expect(second).toHaveBeenCalledWith(0.25);
    expect(other).not.toHaveBeenCalled();

    stopFirst();
    stopFirst();
    deliver("quillowind://level", 0.5);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenLastCalledWith(0.5);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it("treats the same function listening twice as two registrations", () => {
    const handler = vi.fn();
    const stopOne = listen("quillowind://data-changed", handler);
    cleanups.push(listen("quillowind://data-changed", handler));
    deliver("quillowind://data-changed", "history");
    expect(handler).toHaveBeenCalledTimes(2);
    stopOne();
    deliver("quillowind://data-changed", "takes");
    expect(handler).toHaveBeenCalledTimes(3);
  });

  it("keeps delivering to the other handlers when one throws", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const before = vi.fn();
    const after = vi.fn();
    cleanups.push(listen("quillowind://status", before));
    cleanups.push(
      listen("quillowind://status", () => {
        throw new Error("view broke");
      }),
    );
    cleanups.push(listen("quillowind://status", after));

    const status = { stage: "idle" };
    expect(() => deliver("quillowind://status", status)).not.toThrow();
    expect(before).toHaveBeenCalledWith(status);
    expect(after).toHaveBeenCalledWith(status);
    expect(logged).toHaveBeenCalledTimes(1);
  });

  it("skips a handler that an earlier one removed during the same delivery", () => {
    const later = vi.fn();
    let stopLater = () => {};
    cleanups.push(listen("quillowind://navigate", () => stopLater()));
    stopLater = listen("quillowind://navigate", later);
    deliver("quillowind://navigate", "history");
    expect(later).not.toHaveBeenCalled();
  });
});
