// Records a new shortcut from the keyboard. While it listens every global
// shortcut is off, so the keys reach this page instead of starting dictations.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { Api, Events } from "../api";
import { listen } from "../bridge";
import {
  isModifierKey,
  keyComboFromEvent,
  modifierHeld,
  refusalOf,
  type Refusal,
} from "./keys";

export interface ShortcutCaptureOptions {
  onChange: (text: string) => void;
  /** A key without modifiers may stand alone (the cancel key). */
  allowBareKey?: boolean;
  /** A right Ctrl or right Alt pressed alone, as the back end hears it, is a shortcut too. */
  singleKey?: boolean;
}

export interface ShortcutCapture {
  listening: boolean;
  /** Why the last key pressed could not be a shortcut, or null. */
  rejected: Refusal | null;
  start(): void;
  stop(): void;
  /** What counts as inside: a pointer press anywhere else ends the capture. */
  root: RefObject<HTMLElement | null>;
}

const quietly = (call: Promise<unknown>) => void call.catch(() => {});

// How many captures listen in this page: while one does, the back end's listener reports single
// modifier keys itself.
let listeningCaptures = 0;

/** Whether a shortcut capture listens in this page now. */
export function captureListening(): boolean {
  return listeningCaptures > 0;
}

export function useShortcutCapture({
  onChange,
  allowBareKey = false,
  singleKey = false,
}: ShortcutCaptureOptions): ShortcutCapture {
  const [listening, setListening] = useState(false);
  const [rejected, setRejected] = useState<Refusal | null>(null);
  const root = useRef<HTMLElement | null>(null);
  // Read by handlers that outlive a render.
  const live = useRef(false);
  const latest = useRef({ onChange, allowBareKey });
  latest.current = { onChange, allowBareKey };
  // Keys that went down during the capture: their key-ups are swallowed too,
  // even after the capture ended, or the Space that ended it would click the
  // focused field and start a new capture.
  const down = useRef(new Set<string>());
  // WebKitGTK reports no AltGraph state on the keys typed with it, only the
  // AltGraph key itself going down and up.
  const altGraph = useRef(false);

  const start = useCallback(() => {
    if (live.current) return;
    live.current = true;
    listeningCaptures++;
    down.current.clear();
    setListening(true);
    setRejected(null);
    quietly(Api.suspendShortcuts());
  }, []);

  const stop = useCallback(() => {
    if (!live.current) return;
    live.current = false;
    listeningCaptures--;
    setListening(false);
    setRejected(null);
    quietly(Api.resumeShortcuts());
  }, []);

  const finishWith = useCallback(
    (text: string) => {
      stop();
      latest.current.onChange(text);
    },
    [stop],
  );

  useEffect(() => {
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.key === "AltGraph") altGraph.current = false;
      const wentDownInCapture = down.current.delete(event.code);
      if (!live.current && !wentDownInCapture) return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keyup", onKeyUp, true);
    return () => window.removeEventListener("keyup", onKeyUp, true);
  }, []);

  useEffect(() => {
    if (!listening) return;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      down.current.add(event.code);
      if (event.key === "AltGraph") altGraph.current = true;
      const facts = {
        key: event.key,
        code: event.code,
        ctrlKey: event.ctrlKey,
        altKey: event.altKey,
        shiftKey: event.shiftKey,
        metaKey: event.metaKey,
        getModifierState: (name: string) =>
          (name === "AltGraph" && altGraph.current) ||
          event.getModifierState(name),
      };
      const { allowBareKey: bare } = latest.current;
      if (event.key === "Escape" && !modifierHeld(facts) && !bare) {
        stop();
        return;
      }
      const text = keyComboFromEvent(facts, bare);
      if (text !== null) finishWith(text);
      else if (!isModifierKey(event.key)) setRejected(refusalOf(facts));
    };
    const onPointerDown = (event: PointerEvent) => {
      const inside = root.current?.contains(event.target as Node) ?? false;
      if (!inside) stop();
    };
    // Closing the window only hides it: a capture left running would keep
    // every shortcut off with nobody there to finish it.
    const onHidden = () => {
      if (document.visibilityState === "hidden") stop();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("blur", stop);
    document.addEventListener("visibilitychange", onHidden);
    const stopListening = singleKey
      ? listen<string>(Events.modifierKey, (name) => finishWith(name))
      : () => {};
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("pointerdown", onPointerDown, true);
      window.removeEventListener("blur", stop);
      document.removeEventListener("visibilitychange", onHidden);
      stopListening();
    };
  }, [listening, singleKey, stop, finishWith]);

  // Leaving while listening must not leave the shortcuts off.
  useEffect(
    () => () => {
      if (live.current) {
        live.current = false;
        listeningCaptures--;
        quietly(Api.resumeShortcuts());
      }
    },
    [],
  );

  return { listening, rejected, start, stop, root };
}
