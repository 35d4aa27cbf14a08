// The small parent that runs the program: the program it starts is a fresh image of the program
// file, never a copy of the parent (whose libraries run threads of their own); its signals hold
// whichever of its threads the kernel gives them to.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, realpathSync } from "node:fs";
import { alive, childPids } from "./lib/harness.mjs";
import { BINARY } from "./lib/starts.mjs";
import { eventually, sleep } from "./lib/dictation.mjs";
import { RESTARTED_LOG, logOf, programAfter, programsOn, startProgram } from "./lib/supervised.mjs";

const MARKER = "QUILLOWIND_SUPERVISOR";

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
