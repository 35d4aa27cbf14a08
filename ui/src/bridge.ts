// The page's only door to the back end. Everything that knows about the ipc:
// scheme, the shell's injected globals and how replies are encoded lives here,
// so tests can swap this module for a mock and views never see the transport.

type EventSink = (name: string, payload: unknown) => void;

declare global {
  interface Window {
    /** Called by the back end with an event; the payload is a JS value. */
    __qwEvent?: EventSink;
    /** Set per view by the shell before any page script runs. */
    __QW_LABEL__?: string;
    /** The payment hosts the content security policy lets the page frame. */
    __QW_PAYMENT_HOSTS__?: unknown;
  }
}

const IPC_BASE = "ipc://localhost/";

export interface InvokeOptions {
  headers?: Record<string, string>;
  /** Raw request body; when given, it is sent instead of JSON arguments. */
  body?: Uint8Array | ArrayBuffer | Blob;
}

// The failure's text when it has one. Anything else is passed on as it is,
// for the views' general text: made into a string, an object would read
// "[object Object]".
function messageOf(error: unknown): unknown {
  if (typeof error === "string") return error;
  if (error instanceof Error && error.message !== "") return error.message;
  return error;
}

// Not instanceof: a buffer made in another realm (a frame) must pass too.
function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

// WebKit's request body reader crashes on Blob bodies, so every body leaves
// as a byte view.
async function toBytes(
  body: Uint8Array | ArrayBuffer | Blob,
): Promise<Uint8Array<ArrayBuffer>> {
  if (ArrayBuffer.isView(body)) {
    // fetch cannot send from shared memory; such a view is copied.
    return isArrayBuffer(body.buffer)
      ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength)
      : new Uint8Array(body);
  }
  if (isArrayBuffer(body)) return new Uint8Array(body);
  return new Uint8Array(await body.arrayBuffer());
}

async function readReply<T>(response: Response): Promise<T> {
  if (!response.ok) {
    // The back end puts the display text of the error in the body.
    throw await response.text();
  }
  const type = (response.headers.get("Content-Type") ?? "").toLowerCase();
  if (type.startsWith("application/octet-stream")) {
    return new Uint8Array(await response.arrayBuffer()) as T;
  }
  const text = await response.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

/**
 * Runs a back-end command. Rejects with a text: the back end's display text
 * for a failed command, or the message of a transport failure; a failure
 * without a text is passed on unchanged (`errorText` has a word for it).
 */
export async function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  options?: InvokeOptions,
): Promise<T> {
  const rawBody = options?.body;
  // The body's encoding decides the content type; a caller's own spelling of
  // it must not end up as a second, conflicting value.
  const extra = Object.entries(options?.headers ?? {}).filter(
    ([name]) => name.toLowerCase() !== "content-type",
  );
  const headers: Record<string, string> = {
    ...Object.fromEntries(extra),
    "Content-Type":
      rawBody === undefined ? "application/json" : "application/octet-stream",
  };
  try {
    const body =
      rawBody === undefined
        ? new TextEncoder().encode(JSON.stringify(args ?? {}))
        : await toBytes(rawBody);
    const response = await fetch(IPC_BASE + encodeURIComponent(command), {
      method: "POST",
      headers,
      body,
    });
    return await readReply<T>(response);
  } catch (error) {
    throw messageOf(error);
  }
}

interface Subscription {
  handler: (payload: unknown) => void;
}

// Records rather than bare functions: the same function may listen twice and
// each registration must be removable on its own.
const subscriptions = new Map<string, Set<Subscription>>();

function deliver(name: string, payload: unknown): void {
  const current = subscriptions.get(name);
  if (!current) return;
  // Iterate over a copy: a handler may unlisten itself or others meanwhile, and
  // one removed by an earlier handler of this delivery is skipped.
  for (const subscription of [...current]) {
    if (!current.has(subscription)) continue;
    try {
      subscription.handler(payload);
    } catch (error) {
      // One broken view must not starve the others of the same event.
      console.error(`handler for ${name} failed:`, error);
    }
  }
}

window.__qwEvent = deliver;

/** Registers a handler for a back-end event; the returned function stops it. */
export function listen<T>(
  event: string,
  handler: (payload: T) => void,
): () => void {
  const subscription: Subscription = {
    handler: handler as (payload: unknown) => void,
  };
  let current = subscriptions.get(event);
  if (!current) {
    current = new Set();
    subscriptions.set(event, current);
  }
  current.add(subscription);
  return () => {
    const set = subscriptions.get(event);
    if (!set) return;
    set.delete(subscription);
    if (set.size === 0) subscriptions.delete(event);
  };
}

/**
 * The payment hosts the window's content security policy allows as frames,
 * in the policy's source form ("*.example.com", "host:*"). The shell hands
 * over the very list it builds the policy from.
 */
export function paymentHosts(): readonly string[] {
  const hosts = window.__QW_PAYMENT_HOSTS__;
  return Array.isArray(hosts) ? hosts.filter((host) => typeof host === "string") : [];
}

/** Opens a web link in the user's browser. */
export async function openLink(url: string): Promise<void> {
  await invoke<null>("plugin:opener|open_url", { url, with: null });
}

/** Tells the back end our listeners are in place; it holds events till then. */
export async function pageReady(): Promise<void> {
  await invoke<null>("plugin:shell|page_ready");
}
