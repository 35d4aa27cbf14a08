// The system tray as a test sees it: an XEmbed tray (trayer) in the screen's corner, the
// application's status icon embedded in it, and the small process and X helpers they need.
import { spawn, execFileSync } from "node:child_process";
import { eventually } from "./harness.mjs";

export function run(program, args, env = process.env) {
  return execFileSync(program, args, {
    encoding: "utf8",
    env,
    stdio: ["ignore", "pipe", "ignore"],
  });
}

// A child process with its output collected; `line(re)` waits for a matching line.
export function start(program, args, env) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal })),
  );
  return {
    child,
    exited,
    output: () => out,
    line: (re) => eventually(() => out.split("\n").find((l) => re.test(l)), { tries: 200 }),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const ended = await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
        if (!ended) child.kill("SIGKILL");
        await exited;
      }
      // The application's web processes inherit these pipes and may outlive it for a moment;
      // an open pipe would keep this test process waiting.
      child.stdout.destroy();
      child.stderr.destroy();
    },
  };
}

export function search(args) {
  try {
    return run("xdotool", ["search", ...args]).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

export function info(id) {
  return run("xwininfo", ["-id", id]);
}

export function isMapped(id) {
  return /Map State: IsViewable/.test(info(id));
}

// The status icon's window, once a tray has embedded it.
export function embeddedIcon() {
  return search(["--classname", "^quillowind-tray$"]).find(
    (id) =>
      isMapped(id) &&
      !/Parent window id: .*\(the root window\)/.test(run("xwininfo", ["-tree", "-id", id])),
  );
}

// The status icon's tooltip, which is also its window's title: what X lets a test read.
export function iconTitle(icon) {
  return run("xdotool", ["getwindowname", icon]).trim();
}

// In the screen's bottom right corner, clear of the main window.
export function startTrayer(t) {
  const trayer = start("trayer", ["--edge", "bottom", "--align", "right", "--widthtype", "request",
    "--height", "32", "--SetDockType", "false"], process.env);
  t.after(() => trayer.stop());
}

// Opens the status icon's menu with a right click and chooses its last item, Quit.
export async function chooseQuit() {
  const icon = await eventually(embeddedIcon, { limit: 20000 });
  const text = info(icon);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  run("xdotool", ["mousemove", String(num("Absolute upper-left X") + 4), String(num("Absolute upper-left Y") + 4), "click", "3"]);
  const menus = () =>
    search(["--onlyvisible", "--classname", "^quillowind$"]).filter((id) =>
      /_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(run("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"])),
    );
  await eventually(() => menus().length === 1);
  await new Promise((r) => setTimeout(r, 300));
  run("xdotool", ["key", "Up", "Return"]); // from nothing selected, Up picks the last item: Quit
}
