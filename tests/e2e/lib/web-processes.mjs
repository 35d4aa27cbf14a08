// The program's web processes, and what the tests of their deaths look at.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { eventually, sleep } from "./dictation.mjs";
import { processName, processTree } from "./harness.mjs";

// The web processes of the program `program` (the kernel keeps 15 characters of their name).
export function webProcessesOf(program) {
  return processTree(program).filter((pid) => {
    try {
      return processName(pid) === "WebKitWebProces";
    } catch {
      return false; // gone meanwhile
    }
  });
}

// The running program's web processes.
export const webProcesses = (app) => webProcessesOf(app.pid());

export function kill(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // gone meanwhile
    }
  }
}

// Whether the program that was started (`program`, its pid) still runs: not one that came back
// in its place after a crash.
export const running = (app, program) => {
  try {
    return app.pid() === program;
  } catch {
    return false;
  }
};

// The X window of ours with this title that is on screen.
export const shown = (app, title) => app.xWindows().find((w) => w.mapped && w.title === title);


// The files under /proc that the program's main thread (`pid`) opens over `ms` milliseconds,
// as strace sees them. The main thread alone: WebKit's threads and processes have their own
// business there.
export async function mainThreadProcOpens(pid, ms) {
  const out = join(mkdtempSync(join(tmpdir(), "quillowind-strace-")), "trace.txt");
  const tracer = spawn("strace", ["-p", String(pid), "-e", "trace=open,openat,openat2", "-o", out], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let said = "";
  tracer.stderr.on("data", (d) => (said += d));
  const ended = new Promise((resolve) => tracer.on("exit", resolve));
  // It says so once it is attached: only then does the window of time begin.
  const attached = await eventually(() => /attached/.test(said) || tracer.exitCode !== null, { limit: 20000 });
  if (!attached || tracer.exitCode !== null) throw new Error(`strace did not attach: ${said}`);
  await sleep(ms);
  tracer.kill("SIGINT");
  await ended;
  return readFileSync(out, "utf8")
    .split("\n")
    .map((line) => /"(\/proc\/[^"]*)"/.exec(line)?.[1])
    .filter(Boolean);
}
