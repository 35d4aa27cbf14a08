// The small parent that runs the program: the program it starts is a fresh image of the program
// file, never a copy of the parent (whose libraries run threads of their own); its signals hold
// whichever of its threads the kernel gives them to; a crash while it was stopped is restarted
// once it goes on; restarts are paced; and once it gives up, the next start says so.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, existsSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { alive, childPids, startApp } from "./lib/harness.mjs";
import { BINARY } from "./lib/starts.mjs";
import { eventually, sleep } from "./lib/dictation.mjs";
import { RESTARTED_LOG, logOf, mainWindowOf, programsOn, startProgram } from "./lib/supervised.mjs";

const MARKER = "QUILLOWIND_SUPERVISOR";
const GAVE_UP = "Quillowind stopped unexpectedly several times in a row and was not started again.";
const GAVE_UP_LOG = new RegExp(`${GAVE_UP.replace(/\./g, "\\.")} It was last ended by (SIG[A-Z]+)\\.`, "g");

const environOf = (pid) => readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");

// Where the program file's first mapping lies in `pid`'s memory: a fork keeps its parent's, a
// new image gets its own (the kernel places each image anew).
function imageBase(pid) {
  const binary = realpathSync(BINARY);
  const line = readFileSync(`/proc/${pid}/maps`, "utf8")
    .split("\n")
    .find((l) => l.endsWith(` ${binary}`));
  return line?.split("-")[0];
}

// The state of `pid` ("S", "T" stopped, "Z" ended and not yet reaped...), or undefined once gone.
function stateOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
  } catch {
    return undefined;
  }
}

// When `pid` was started, in seconds since boot (the clock /proc/uptime reads).
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  return ticks / Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
}
const uptime = () => Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);

// The program under the parent that is not `dead`, once its main window shows.
const programAfter = (app, dead) =>
  eventually(
    () => {
      const pid = app.program();
      return pid && pid !== dead && mainWindowOf(pid) && pid;
    },
    { limit: 40000 },
  );

// The program is a new image with the marker that names its parent, and hands the marker to
// none of its own processes (an update's restart must supervise its program anew).
function assertFreshImage(app, program, marker) {
  assert.ok(environOf(program).includes(`${MARKER}=${marker}`), `the marker ${marker} in the program's environment`);
  const base = imageBase(program);
  assert.ok(base, "the program file is mapped");
  assert.notEqual(base, imageBase(app.parent.pid), "the program's memory is not a copy of its parent's");
  const own = childPids(program).filter(alive);
  assert.ok(own.length > 0, "the program runs its web processes");
  for (const pid of own) assert.ok(!environOf(pid).some((e) => e.startsWith(`${MARKER}=`)), `no marker in ${pid}`);
}

test("the program is a fresh image of the program file, at the start and after a crash", async (t) => {
  const app = await startProgram(t, {}, { painted: false });
  const first = app.program();
  await eventually(() => childPids(first).filter(alive).length > 0);
  assertFreshImage(app, first, `${app.parent.pid}`);

  process.kill(first, "SIGKILL");
  const back = await programAfter(app, first);
  assert.ok(back, `the program came back\n${app.stderr}`);
  await eventually(() => childPids(back).filter(alive).length > 0);
  assertFreshImage(app, back, `${app.parent.pid}:9`);
  assert.deepEqual([...logOf(app.home).matchAll(RESTARTED_LOG)].map((m) => m[1]), ["SIGKILL"]);

  app.parent.kill("SIGTERM");
  await Promise.race([app.ended, sleep(20000)]);
  assert.equal(app.code, 0);
});

test("a SIGTERM that another thread of the parent takes ends everything as asked", async (t) => {
  const app = await startProgram(t, {}, { painted: false });
  const program = app.program();
  // The libraries the program links start a thread in the parent too.
  const others = readdirSync(`/proc/${app.parent.pid}/task`).map(Number).filter((tid) => tid !== app.parent.pid);
  assert.ok(others.length > 0, "the parent runs a thread besides its main one");
  execFileSync("python3", [
    "-c",
    "import ctypes, sys; libc = ctypes.CDLL(None, use_errno=True); sys.exit(libc.tgkill(*map(int, sys.argv[1:])) != 0)",
    String(app.parent.pid),
    String(others[0]),
    "15",
  ]);
  await Promise.race([app.ended, sleep(20000)]);
  assert.deepEqual(
    { code: app.code, signal: app.signal },
    { code: 0, signal: null },
    "the program quit and the parent with it",
  );
  assert.ok(!alive(program));
  assert.deepEqual(programsOn(app.home), [], "nothing was started again");
});

test("a crash while the parent was stopped is restarted once the parent goes on", async (t) => {
  const app = await startProgram(t, {}, { painted: false });
  for (const signal of ["SIGKILL", "SIGTRAP"]) {
    const dead = app.program();
    process.kill(app.parent.pid, "SIGSTOP");
    assert.ok(await eventually(() => stateOf(app.parent.pid) === "T"), "the parent stopped");
    process.kill(dead, signal);
    assert.ok(await eventually(() => stateOf(dead) === "Z", { limit: 20000 }), `the program ended by ${signal}`);
    process.kill(app.parent.pid, "SIGCONT");
    const back = await programAfter(app, dead);
    assert.ok(back, `the program came back after ${signal}\n${app.stderr}`);
    assert.equal(stateOf(dead), undefined, "the ended one was reaped");
  }
  assert.deepEqual([...logOf(app.home).matchAll(RESTARTED_LOG)].map((m) => m[1]), ["SIGKILL", "SIGTRAP"]);
  assert.deepEqual(programsOn(app.home).sort(), [app.parent.pid, app.program()].sort(), "one copy");
});

test("a SIGTERM that comes after a crash, before the restart, ends the parent with nothing started", async (t) => {
  const app = await startProgram(t, {}, { painted: false });
  const dead = app.program();
  // Stopped, the parent takes both only once it goes on: the crash first, then the request.
  process.kill(app.parent.pid, "SIGSTOP");
  assert.ok(await eventually(() => stateOf(app.parent.pid) === "T"), "the parent stopped");
  process.kill(dead, "SIGKILL");
  assert.ok(await eventually(() => stateOf(dead) === "Z", { limit: 20000 }), "the program ended");
  process.kill(app.parent.pid, "SIGTERM");
  process.kill(app.parent.pid, "SIGCONT");
  await Promise.race([app.ended, sleep(20000)]);
  assert.equal(app.code, 128 + 9, "the parent ended with the crash's status");
  assert.deepEqual(programsOn(app.home), [], "nothing was started again");
  assert.doesNotMatch(logOf(app.home), RESTARTED_LOG);
});

test("restarts are paced, and the start after the parent gave up says so once", async (t) => {
  const app = await startProgram(t, { QUILLOWIND_RESTART_LIMIT: "3/300" }, { painted: false });
  // Each crash as soon as the program that came back shows its window: a burst.
  const gaps = [];
  for (const pause of [0.5, 1, 2]) {
    const dead = app.program();
    const before = uptime();
    process.kill(dead, "SIGKILL");
    const back = await programAfter(app, dead);
    assert.ok(back, `the program came back\n${app.stderr}`);
    const gap = startedAt(back) - before;
    gaps.push(gap);
    // The clocks count hundredths and drop the rest: 20 ms either way.
    assert.ok(gap >= pause - 0.02, `restarted ${gap.toFixed(2)} s after the crash, not before ${pause} s`);
  }
  t.diagnostic(`restarted after ${gaps.map((g) => g.toFixed(2)).join(", ")} s`);
  process.kill(app.program(), "SIGKILL");
  await Promise.race([app.ended, sleep(20000)]);
  assert.equal(app.code, 128 + 9, `given up\n${app.stderr}`);
  assert.deepEqual(programsOn(app.home), []);
  assert.doesNotMatch(logOf(app.home), GAVE_UP_LOG, "the parent's own words are its message");

  // The next start, as a user makes it from a menu, says so on its start page and in its log.
  const next = await startApp({}, {}, { home: app.home });
  try {
    await next.inWindow("main");
    const toasts = () =>
      next.driver.executeScript(
        "return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent)",
      );
    assert.ok(await eventually(async () => (await toasts()).includes(GAVE_UP)), "the start page says so");
    await sleep(1000);
    assert.deepEqual(await toasts(), [GAVE_UP], "once");
    t.diagnostic(`notice: ${await next.screenshot("crash-restart-gave-up.png")}`);
    assert.deepEqual([...logOf(app.home).matchAll(GAVE_UP_LOG)].map((m) => m[1]), ["SIGKILL"]);
    assert.ok(!existsSync(join(app.home, "state", "app.quillowind.desktop", "gave-up")), "the note is taken");
  } finally {
    await next.quit({ keepHome: true });
  }

  // Told once: the start after that one says nothing of it.
  const later = await startApp({}, {}, { home: app.home });
  try {
    await later.inWindow("main");
    await sleep(2000);
    const shown = await later.driver.executeScript("return document.body.textContent");
    assert.ok(!shown.includes(GAVE_UP), "the start page says nothing more");
    assert.equal([...logOf(app.home).matchAll(GAVE_UP_LOG)].length, 1);
  } finally {
    await later.quit({ keepHome: true });
  }
});
