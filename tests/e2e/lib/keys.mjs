// Keys pressed through XTest. xdotool suits combinations, but it adds the left Ctrl to every
// right Ctrl it sends, so single keys and grabs by another client go through a small X client
// of ours (tests/e2e/tools/keys.c), which presses exactly the key codes it is told.
import { execFileSync } from "node:child_process";

// Our key-pressing X client.
export const KEYS = process.env.QW_KEYS;

export const xdotool = (...args) => execFileSync("xdotool", args);
export const keys = (...args) => execFileSync(KEYS, args);

// Whether another client could grab the combination right now.
export function grabbable(mods, name) {
  try {
    execFileSync(KEYS, ["grab", mods, name]);
    return true;
  } catch (e) {
    if (e.status === 3) return false;
    throw e;
  }
}
