import { Dialog } from "radix-ui";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Api } from "../api";
import { windowKeyAction } from "../frame/windowKeys";
import { shortcutKeys } from "../shortcut/keys";
import { useAppStore, useBuiltinDefault, useTexts } from "../store";
import { Button } from "../widgets/Button";
import { useFocusReturn } from "../widgets/focusReturn";
import { withKeys } from "../widgets/KeyCaps";
import { CARD_WIDTH, placeTour, type Rect, type Viewport } from "./placement";
import { useRefusedShortcut } from "../start/ShortcutRefused";
import { tourSteps } from "./steps";

interface Measure {
  rect: Rect | null;
  viewport: Viewport;
}

const viewportNow = (): Viewport => ({ width: window.innerWidth, height: window.innerHeight });

/** The step's element on the page, followed as it or the window changes size. */
function useTargetRect(target: string | null, active: boolean): Measure {
  const [measure, setMeasure] = useState<Measure>({ rect: null, viewport: viewportNow() });
  useLayoutEffect(() => {
    if (!active) return;
    const element = target === null ? null : document.querySelector(`[data-tour="${target}"]`);
    const update = () => {
      const box = element?.isConnected ? element.getBoundingClientRect() : null;
      setMeasure({
        rect: box ? { left: box.left, top: box.top, width: box.width, height: box.height } : null,
        viewport: viewportNow(),
      });
    };
    update();
    window.addEventListener("resize", update);
    const observer = element ? new ResizeObserver(update) : null;
    if (element) observer?.observe(element);
    return () => {
      window.removeEventListener("resize", update);
      observer?.disconnect();
    };
  }, [target, active]);
  return measure;
}

/**
 * Whether the tour is to be shown: asked once each time the start view
 * appears, for as long as the tour has not run. A user who has dictated before
 * needs no tour; that is written down at once.
 */
function useTourWanted(): [boolean, () => void] {
  const loaded = useAppStore((state) => state.settings !== null);
  const done = useAppStore((state) => state.settings?.tourDone ?? true);
  const [wanted, setWanted] = useState(false);
  const asked = useRef(false);
  useEffect(() => {
    if (!loaded || done || asked.current) return;
    asked.current = true;
    let live = true;
    let answered = false;
    Api.usageMonths().then(
      (months) => {
        answered = true;
        if (!live) return;
        if (months.length > 0) void useAppStore.getState().patchSettings({ tourDone: true }).catch(() => {});
        else setWanted(true);
      },
      // Without an answer the tour stays closed; the next visit asks again.
      () => {
        answered = true;
      },
    );
    return () => {
      live = false;
      // An effect torn down before its answer (a development build runs every
      // effect twice) drops that answer: the next run must ask again.
      if (!answered) asked.current = false;
    };
  }, [loaded, done]);
  const finish = () => {
    setWanted(false);
    void useAppStore.getState().patchSettings({ tourDone: true }).catch(() => {});
  };
  return [wanted && !done, finish];
}

/**
 * While the tour shows, the palette's and the shortcuts dialog's keys do
 * nothing: either would open under the tour, unseen, and take the keys. The
 * view keys still lead away from it. Heard before the window's own handler,
 * wherever the focus is.
 */
function useDialogKeysHeld(active: boolean) {
  useEffect(() => {
    if (!active) return;
    const hold = (event: KeyboardEvent) => {
      const action = windowKeyAction(event);
      if (action !== null && action.kind !== "view") event.preventDefault();
    };
    window.addEventListener("keydown", hold, true);
    return () => window.removeEventListener("keydown", hold, true);
  }, [active]);
}

/** The first-run tour over the start view: one element at a time, lit and explained. */
export function Tour() {
  const t = useTexts();
  const [wanted, finish] = useTourWanted();
  const builtin = useBuiltinDefault();
  const account = useAppStore((state) => state.account);
  const pushToTalk = useAppStore((state) => state.settings?.activation === "pushToTalk");
  const mainShortcut = useAppStore((state) => state.settings?.mainShortcut ?? "");
  const [index, setIndex] = useState(0);
  const primary = useRef<HTMLButtonElement>(null);

  // The sign-in step depends on the account: wait for it rather than guess.
  const decided = !builtin || account.state !== "loading";
  const signInStep = builtin && account.state === "ready" && account.account === null;
  const shortcutTaken = useRefusedShortcut() !== null;
  const steps = tourSteps(t, pushToTalk, signInStep, shortcutTaken, mainShortcut.trim() === "");
  const at = Math.min(index, steps.length - 1);
  const step = steps[at]!;
  const shown = wanted && decided;
  const { rect, viewport } = useTargetRect(step.target, shown);
  const returnFocus = useFocusReturn(shown);
  useDialogKeysHeld(shown);

  if (!shown) return null;

  const place = placeTour(rect, step.side, step.pad, viewport);
  const last = at === steps.length - 1;
  const keys = mainShortcut.trim() === "" ? [] : shortcutKeys(mainShortcut, t);
  const body = at === 0 ? withKeys(step.body, keys, t.start.noShortcut) : step.body;
  const move = "transition-all duration-300 ease-out";

  return (
    <Dialog.Root open onOpenChange={(open) => !open && finish()}>
      <Dialog.Portal>
        <Dialog.Content
          data-tour-layer=""
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            primary.current?.focus();
          }}
          onCloseAutoFocus={returnFocus}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
          className="fixed inset-0 z-[60] outline-none"
        >
          <div
            data-part="hole"
            aria-hidden="true"
            className={`pointer-events-none absolute rounded-xl ${move}`}
            style={{
              left: place.hole.left,
              top: place.hole.top,
              width: place.hole.width,
              height: place.hole.height,
              boxShadow: "0 0 0 9999px rgb(10 8 4 / 0.55)",
            }}
          />
          <div
            data-part="card"
            className={`absolute rounded-xl border bg-background p-4 text-foreground shadow-2xl ${move}`}
            style={{
              width: CARD_WIDTH,
              left: place.card.left,
              top: place.card.top,
              bottom: place.card.bottom,
              transform: place.card.centred ? "translate(-50%, -50%)" : undefined,
            }}
          >
            <Dialog.Title className="m-0 text-[15px] font-semibold">{step.title}</Dialog.Title>
            <Dialog.Description className="mt-1.5 text-[13px] leading-relaxed text-muted-foreground">
              {body}
            </Dialog.Description>
            <div className="mt-4 flex items-center gap-2">
              <span className="machine flex-1 text-[11px] text-muted-foreground">
                {at + 1} / {steps.length}
              </span>
              {!last && (
                <Button variant="ghost" size="sm" onClick={finish}>
                  {t.tour.skip}
                </Button>
              )}
              <Button
                ref={primary}
                size="sm"
                onClick={() => (last ? finish() : setIndex(at + 1))}
              >
                {last ? t.tour.finish : t.tour.next}
              </Button>
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
