import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CardData } from "../calendar/cardData";
import { initialData, useAppStore } from "../store";
import { backend, deferred } from "../test/fakeBridge";
import type { CardEnv } from "./ShareCard";
import { ShareDialog } from "./ShareDialog";

vi.mock("../bridge", () => import("../test/fakeBridge"));
vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const CARD: CardData = {
  when: "In March you said",
  words: "12",
  unit: "words",
  stats: [{ value: "1 min", label: "spent speaking" }],
  month: "March 2026",
  weekdays: ["M", "T", "W", "T", "F", "S", "S"],
  lead: 6,
  days: [[12]],
  name: "Quillowind",
  site: "quillowind.app",
  scan: ["Scan to", "download"],
};

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);

// Draws into a canvas that encodes to PNG; `fonts` holds the drawing back.
function fakeEnv(
  fonts: Promise<unknown> = Promise.resolve(),
  image?: () => Promise<CanvasImageSource>,
): CardEnv {
  const ctx = new Proxy(
    { measureText: () => ({ width: 10 }) },
    {
      get: (target, key) =>
        key in target ? target[key as "measureText"] : () => {},
      set: () => true,
    },
  );
  return {
    loadFont: () => fonts,
    loadImage: image ?? (async () => ({}) as CanvasImageSource),
    createCanvas: () =>
      ({
        getContext: () => ctx,
        // jsdom's blobs cannot be read back; the browser's can.
        toBlob: (done: (blob: Blob) => void) =>
          done(
            Object.assign(new Blob([PNG], { type: "image/png" }), {
              arrayBuffer: async () => PNG.slice().buffer,
            }),
          ),
      }) as unknown as HTMLCanvasElement,
  };
}

const saveButton = () => screen.getByRole("button", { name: "Save image" });
const copyButton = () => screen.getByRole("button", { name: "Copy image" });
// The preview's address is read from the picture, which takes a turn of its own.
const drawn = () =>
  waitFor(() =>
    expect(
      document.querySelector('[data-part="card-preview"] img'),
    ).not.toBeNull(),
  );

beforeEach(() => {
  backend.reset();
  useAppStore.setState({ ...initialData(), locale: "en" });
  backend.on("save_image", () => null);
  backend.on("copy_image", () => null);
});

function open(env: CardEnv, onClose = () => {}) {
  return render(
    <ShareDialog
      card={CARD}
      title="March 2026"
      month="2026-03"
      onClose={onClose}
      env={env}
    />,
  );
}

describe("the share dialog", () => {
  it("keeps Save and Copy disabled until the card is drawn, then shows it", async () => {
    const fonts = deferred<void>();
    open(fakeEnv(fonts.promise));
    await act(async () => {});
    expect(
      screen.getByRole("dialog", { name: "Share March 2026" }),
    ).toBeTruthy();
    expect(saveButton()).toHaveProperty("disabled", true);
    expect(copyButton()).toHaveProperty("disabled", true);
    expect(document.querySelector('[data-part="card-preview"] img')).toBeNull();

    await act(async () => fonts.resolve());
    await drawn();
    expect(saveButton()).toHaveProperty("disabled", false);
    expect(copyButton()).toHaveProperty("disabled", false);
    // A data: address: the page's policy refuses pictures from object addresses.
    expect(
      document
        .querySelector('[data-part="card-preview"] img')
        ?.getAttribute("src"),
    ).toBe(`data:image/png;base64,${btoa(String.fromCharCode(...PNG))}`);
  });

  // Drawing waits for the fonts and images, seconds on a slow machine: the box says that
  // the card is on its way, and stops saying so once it is there or drawing failed.
  it.each([
    ["en", "Preparing the card…"],
    ["zh", "正在生成卡片…"],
  ] as const)("says in %s that the card is being prepared until it is drawn", async (locale, text) => {
    useAppStore.setState({ locale });
    const fonts = deferred<void>();
    open(fakeEnv(fonts.promise));
    await act(async () => {});
    const preview = document.querySelector('[data-part="card-preview"]')!;
    const status = preview.querySelector('[role="status"]');
    expect(status?.textContent).toBe(text);
    expect(preview.querySelector("svg.animate-spin")).not.toBeNull();

    await act(async () => fonts.resolve());
    await drawn();
    expect(preview.querySelector('[role="status"]')).toBeNull();
    expect(preview.textContent).toBe("");
  });

  it("stops saying the card is on its way when drawing fails", async () => {
    open(fakeEnv(undefined, () => Promise.reject(new Error("could not load /assets/qr.png"))));
    await waitFor(() => expect(toast.error).toHaveBeenCalled());
    const preview = document.querySelector('[data-part="card-preview"]')!;
    expect(preview.querySelector('[role="status"]')).toBeNull();
    expect(preview.querySelector("svg.animate-spin")).toBeNull();
  });

  it("frames the preview with an edge of its own, so the card's dark band stays apart from a dark dialog", async () => {
    document.documentElement.classList.add("dark");
    try {
      open(fakeEnv());
      await drawn();
      const preview = document.querySelector('[data-part="card-preview"]')!;
      // A ring is drawn outside the box: the picture keeps the card's shape.
      expect(preview.classList).toContain("ring-1");
      expect(preview.classList).toContain("ring-border");
      expect(preview.classList).not.toContain("border");
    } finally {
      document.documentElement.classList.remove("dark");
    }
  });

  it("stays without a picture after a drawing failure and says why", async () => {
    open(
      fakeEnv(undefined, () =>
        Promise.reject(new Error("could not load /assets/qr.png")),
      ),
    );
    await act(async () => {});
    expect(toast.error).toHaveBeenCalledWith("could not load /assets/qr.png");
    expect(saveButton()).toHaveProperty("disabled", true);
    expect(copyButton()).toHaveProperty("disabled", true);
  });

  it("saves the PNG's bytes with the month, and copies them", async () => {
    open(fakeEnv());
    await drawn();
    await act(async () => fireEvent.click(saveButton()));
    const [save] = backend.callsOf("save_image");
    expect([...(save.options!.body as Uint8Array)]).toEqual([...PNG]);
    expect(save.options!.headers).toEqual({ month: "2026-03" });
    expect(toast.success).toHaveBeenCalledWith("Saved to Downloads");

    await act(async () => fireEvent.click(copyButton()));
    const [copy] = backend.callsOf("copy_image");
    expect([...(copy.options!.body as Uint8Array)]).toEqual([...PNG]);
    expect(toast.success).toHaveBeenCalledWith("Copied. Paste it into a chat.");
  });

  it("stays open with the error when saving fails", async () => {
    const onClose = vi.fn();
    backend.on("save_image", () => {
      throw "could not save the image: No space left on device";
    });
    open(fakeEnv(), onClose);
    await drawn();
    await act(async () => fireEvent.click(saveButton()));
    expect(toast.error).toHaveBeenCalledWith(
      "could not save the image: No space left on device",
    );
    expect(toast.success).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
