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
