// A window manager for the tests that need one (Xvfb has none): keep-above, focus, frames,
// placement and minimizing are the window manager's work.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { eventually } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Openbox's own settings with the margins it keeps free at the screen's edges: windows are
// placed and maximized inside what is left, the work area, as with a panel on those edges.
function withMargins(settings, margins) {
  let out = settings;
  for (const edge of ["top", "bottom", "left", "right"]) {
    const pattern = new RegExp(`(<margins>[\\s\\S]*?<${edge}>)\\d+(</${edge}>)`);
    if (!pattern.test(out)) throw new Error(`openbox's settings have no ${edge} margin`);
    out = out.replace(pattern, `$1${margins[edge] ?? 0}$2`);
  }
  return out;
}

// The work area the window manager announces: [x, y, width, height] of the first desktop.
export function workArea() {
  const line = execFileSync("xprop", ["-root", "_NET_WORKAREA"], { encoding: "utf8" }).trim();
  const numbers = /=\s*(.*)$/.exec(line)?.[1].split(",").map(Number) ?? [];
  return numbers.slice(0, 4);
}

// Openbox, without a compositor, as many X11 desktops run. Resolves with its process once it
// manages the screen; a missing program fails the test. Given `margins` ({ top, bottom, left,
// right } in pixels), it runs on its stock settings with those margins, and the process's
// `setMargins` changes them while it runs, as a panel that comes or grows would.
export async function startWindowManager({ margins } = {}) {
  const args = ["--sm-disable"];
  let setMargins = null;
  if (margins) {
    const stock = readFileSync("/etc/xdg/openbox/rc.xml", "utf8");
    const settings = join(mkdtempSync(join(tmpdir(), "quillowind-openbox-")), "rc.xml");
    writeFileSync(settings, withMargins(stock, margins));
    args.push("--config-file", settings);
    const write = (m) => writeFileSync(settings, withMargins(stock, m));
    setMargins = async (m) => {
      write(m);
      execFileSync("openbox", ["--reconfigure"]);
      const [width, height] = screenSize();
      const wanted = [m.left ?? 0, m.top ?? 0, width - (m.left ?? 0) - (m.right ?? 0),
        height - (m.top ?? 0) - (m.bottom ?? 0)];
      for (let i = 0; i < 100 && workArea().join() !== wanted.join(); i++) await sleep(50);
      if (workArea().join() !== wanted.join()) throw new Error(`the work area stayed ${workArea()}`);
    };
  }
  const child = spawn("openbox", args, { stdio: "ignore" });
  if (setMargins) child.setMargins = setMargins;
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

// The screen's size in pixels: [width, height].
export function screenSize() {
  const info = execFileSync("xdpyinfo", { encoding: "utf8" });
  const [, width, height] = /dimensions:\s+(\d+)x(\d+) pixels/.exec(info);
  return [Number(width), Number(height)];
}

// What the window manager's frame adds on each side of a window's content.
export function frameExtents(id) {
  const line = execFileSync("xprop", ["-id", id, "_NET_FRAME_EXTENTS"], { encoding: "utf8" }).trim();
  const [left, right, top, bottom] = (/=\s*(.*)$/.exec(line)?.[1] ?? "0, 0, 0, 0").split(",").map(Number);
  return { left, right, top, bottom };
}

// The main window: the application's normal top-level window titled "Quillowind".
export function mainWindow() {
  const run = (...args) => execFileSync(args[0], args.slice(1), { encoding: "utf8" });
  const ids = run("xdotool", "search", "--classname", "^quillowind$").split("\n").filter(Boolean);
  return ids.find(
    (id) =>
      run("xdotool", "getwindowname", id).trim() === "Quillowind" &&
      /_NET_WM_WINDOW_TYPE_NORMAL/.test(run("xprop", "-id", id, "_NET_WM_WINDOW_TYPE")),
  );
}

// With no window manager running, announces a work area ([x, y, width, height]) as one would, so
// that the program finds it and nothing corrects where the program puts its windows; none takes
// it away.
export function announceWorkArea(area) {
  execFileSync(process.env.QW_WORKAREA, (area ?? []).map(String));
}

// Closes the main window `id` as its close button does, and waits until it is gone.
export async function closeMainWindow(app, id) {
  app.requestClose("Quillowind");
  await eventually(() => !geometry(id).mapped);
}

// The geometry of window `id` once it is shown and has stayed `pause` ms: the window manager
// may still move it.
export function settledGeometry(id, pause) {
  return eventually(async () => {
    const p = geometry(id);
    if (!p.mapped) return null;
    await sleep(pause);
    return geometry(id);
  });
}
