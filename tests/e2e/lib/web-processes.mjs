// The program's web processes, and what the tests of their deaths look at.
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

