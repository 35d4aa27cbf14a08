import { useEffect } from "react";
import { Api } from "../api";
import { rightModifierOf } from "./keys";
import { captureListening } from "./ShortcutCapture";

const quietly = (call: Promise<unknown>) => void call.catch(() => {});

/**
 * Hands right Ctrl and right Alt presses in the main window to the back end,
 * with the keys typed while one is held, so that a tap of the single-key
 * shortcut works here as it does in any other window, and a right Alt used
 * to type a character does not count as a tap.
 *
 * While a shortcut capture listens, the back end's listener hears the keys of
 * this window itself and reports a single key to the capture. A forwarded
 * copy of that press would arrive after the capture ended and the new single
 * key was applied, and count as a tap of it: such a press is not forwarded,
 * its release neither.
 */
export function SingleKeyForwarding() {
  useEffect(() => {
    const held = new Set<string>();
    const heardByCapture = new Set<string>();
    const onKeyDown = (event: KeyboardEvent) => {
      const right = rightModifierOf(event);
      if (right !== null && captureListening()) {
        heardByCapture.add(right);
        return;
      }
      if (right !== null) {
        if (event.repeat || heardByCapture.has(right)) return;
        held.add(right);
        quietly(Api.singleKeyFromWindow(right, true));
      } else if (held.size > 0 && event.code) {
        quietly(Api.singleKeyFromWindow(event.code, true));
      }
    };
    const onKeyUp = (event: KeyboardEvent) => {
      const right = rightModifierOf(event);
      if (right === null) return;
      if (heardByCapture.delete(right)) return;
      held.delete(right);
      quietly(Api.singleKeyFromWindow(right, false));
    };
    const onBlur = () => {
      held.clear();
      heardByCapture.clear();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", onBlur);
    };
  }, []);
  return null;
}
