// Starts of what the user starts, the small parent that runs the program as its child, and
// what the tests of its restarts look at: the program's window, its copies, its log.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { alive, childPids, privateEnv, removeHome } from "./harness.mjs";
import { BINARY, freshHome } from "./starts.mjs";
import { eventually, sleep } from "./dictation.mjs";
import { screenOfWindow } from "./png.mjs";
import { geometry } from "./wm.mjs";

export const RESTARTED_LOG = /Quillowind stopped unexpectedly \((SIG[A-Z]+)\) and was started again/g;

// The program's visible main window (English title), made by the process `pid`.
export function mainWindowOf(pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Quillowind$"], {
      encoding: "utf8",
    })
      .split("\n")
      .filter(Boolean)[0];
  } catch {
    return undefined; // xdotool answers 1 when nothing matches
  }
}

// Every process that runs this build's program on `home`'s data, wherever it is in the tree.
export function programsOn(home) {
  const binary = realpathSync(BINARY);
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map(Number)
    .filter((pid) => {
      try {
        return (
          realpathSync(`/proc/${pid}/exe`) === binary &&
          readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${home}`) &&
          alive(pid)
        );
      } catch {
        return false; // gone meanwhile, or not ours to read
      }
    });
}

export const logOf = (home) => {
  const file = join(home, "state", "app.quillowind.desktop", "logs", "quillowind.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};

// Starts what a user starts, without a driver; resolves once the program's main window shows
// (or, with `shown` false, for a program on a display of the test's own, once it runs).
export async function startProgram(t, env = {}, { painted: waitForPage = true, shown: onScreen = true } = {}) {
  const home = freshHome();
  const parent = spawn(BINARY, [], { env: privateEnv(home, env), stdio: ["ignore", "pipe", "pipe"] });
  const seen = { home, parent, stdout: "", stderr: "", code: undefined, signal: undefined };
  parent.stdout.on("data", (d) => (seen.stdout += d));
  parent.stderr.on("data", (d) => (seen.stderr += d));
  seen.ended = new Promise((resolve) =>
    parent.on("exit", (code, signal) => {
      seen.code = code;
      seen.signal = signal;
      resolve();
    }),
  );
  // The program: the parent's only child.
  seen.program = () => childPids(parent.pid).filter(alive)[0];
  t.after(async () => {
    if (seen.code === undefined && seen.signal === undefined) {
      parent.kill("SIGTERM");
      await Promise.race([seen.ended, sleep(10000)]);
    }
    for (const pid of programsOn(home)) process.kill(pid, "SIGKILL");
    await removeHome(home);
  });
  const shown = !onScreen
    ? await eventually(() => seen.program(), { limit: 30000 })
    : waitForPage
      ? await painted(seen.program)
      : await eventually(() => seen.program() && mainWindowOf(seen.program()), { limit: 30000 });
  if (!shown) throw new Error(`the main window did not show its page\n${seen.stderr}`);
  return seen;
}

// Resolves once the main window of the program `program()` names shows more than a blank page.
export async function painted(program) {
  return eventually(
    () => {
      const pid = program();
      const id = pid && mainWindowOf(pid);
      if (!id) return false;
      const picture = screenOfWindow("root", geometry(id));
      const [r, g, b] = picture.pixel(0, 0);
      let unlike = 0;
      for (let y = 0; y < picture.height; y += 4)
        for (let x = 0; x < picture.width; x += 4) {
          const [pr, pg, pb] = picture.pixel(x, y);
          if (Math.abs(pr - r) + Math.abs(pg - g) + Math.abs(pb - b) > 96) unlike++;
        }
      return unlike > 200;
    },
    { limit: 40000, every: 250 },
  );
}

// Whether the notice stands at the top of the main window's picture (the page shows its notices
// there, with a dark Close button), and how many: a second one would stack its edge below it.
export function notices(picture) {
  const dark = (x, y) => Math.max(...picture.pixel(x, y).slice(0, 3)) < 80;
  const background = picture.pixel(picture.width - 1, picture.height / 2);
  const unlike = (x, y) => picture.pixel(x, y).slice(0, 3).some((v, i) => Math.abs(v - background[i]) > 12);
  let ink = 0;
  for (let y = 16; y < 80; y++) for (let x = 340; x < 680; x++) if (dark(x, y)) ink++;
  let below = 0;
  for (let y = 92; y < 130; y++) for (let x = 300; x < 720; x++) if (unlike(x, y)) below++;
  return ink < 300 ? 0 : below > 100 ? 2 : 1;
}

// The state of `pid` ("S", "T" stopped, "Z" ended and not yet reaped...), or undefined once gone.
export function stateOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
  } catch {
    return undefined;
  }
}

// The program under the parent that is not `dead`, once its main window shows.
export const programAfter = (app, dead) =>
  eventually(
    () => {
      const pid = app.program();
      return pid && pid !== dead && mainWindowOf(pid) && pid;
    },
    { limit: 40000 },
  );
