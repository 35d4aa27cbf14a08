// The parent waits for its program whatever happens to itself meanwhile: a crash while it was
// stopped is restarted once it goes on, and a request to end that came with it ends everything
// with nothing started.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually, sleep } from "./lib/dictation.mjs";
import { RESTARTED_LOG, logOf, programAfter, programsOn, startProgram, stateOf } from "./lib/supervised.mjs";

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
