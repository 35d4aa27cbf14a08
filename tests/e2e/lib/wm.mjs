// A window manager for the tests that need one (Xvfb has none): keep-above, focus, frames,
// placement and minimizing are the window manager's work.
import { spawn, execFileSync } from "node:child_process";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Openbox, without a compositor, as many X11 desktops run. Resolves with its process once it
// manages the screen; a missing program fails the test.
export async function startWindowManager() {
  const child = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  const failed = new Promise((resolve) => child.once("error", resolve));
  const managing = () =>
    /window id #/.test(execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" }));
  for (let i = 0; i < 100 && !managing(); i++) {
    const outcome = await Promise.race([failed, sleep(50).then(() => null)]);
    if (outcome) throw new Error(`could not start openbox (${outcome.message}); is it installed?`);
    if (child.exitCode !== null) throw new Error(`openbox exited at once with ${child.exitCode}`);
  }
  if (!managing()) throw new Error("openbox did not take the screen");
  return child;
}

// Where a window is on the screen (its content, in screen pixels), how large, and whether it is
// on screen, as X reports it.
export function geometry(id) {
  const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return {
    x: read("Absolute upper-left X"),
    y: read("Absolute upper-left Y"),
    width: read("Width"),
    height: read("Height"),
    mapped: /Map State: IsViewable/.test(info),
  };
}
