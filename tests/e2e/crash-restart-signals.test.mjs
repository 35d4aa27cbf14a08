// A signal that asks the program to end, sent to what the user started (the small parent that
// runs the program), ends everything for good; the parent killed outright takes the program
// with it; a program that keeps crashing is given up, with a word on standard error.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { alive } from "./lib/harness.mjs";
import { dataFolder } from "./lib/starts.mjs";
import { eventually, sleep } from "./lib/dictation.mjs";
import { RESTARTED_LOG, logOf, mainWindowOf, programsOn, startProgram } from "./lib/supervised.mjs";

test("a signal that asks to end, sent to what the user started, ends everything for good", async (t) => {
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"])
    await t.test(signal, async (t) => {
      const app = await startProgram(t, {}, { painted: false });
      const program = app.program();
      app.parent.kill(signal);
      await Promise.race([app.ended, sleep(20000)]);
      assert.notEqual(app.code, undefined, "what the user started ended");
      // The program quits on each of them, as from the tray.
      assert.equal(app.code, 0);
      assert.ok(!alive(program), "the program ended");
      await sleep(1000);
      assert.deepEqual(programsOn(app.home), [], "nothing was started again");
      assert.doesNotMatch(logOf(app.home), RESTARTED_LOG);
    });
});

test("the parent killed outright takes the program with it", async (t) => {
  const app = await startProgram(t, {}, { painted: false });
  const program = app.program();
  app.parent.kill("SIGKILL");
  assert.ok(await eventually(() => !alive(program), { limit: 15000 }), "the program quit");
  assert.deepEqual(programsOn(app.home), []);
});

test("a program that keeps crashing is given up, and says so", async (t) => {
  const app = await startProgram(t, { QUILLOWIND_RESTART_LIMIT: "1/60" }, { painted: false });
  const first = app.program();
  // Not a SIGSEGV: the JavaScript engine in the program catches those to tell its own faults,
  // and one sent from outside, which is no fault, only takes its handler away.
  process.kill(first, "SIGABRT");
  const second = await eventually(() => {
    const pid = app.program();
    return pid && pid !== first && mainWindowOf(pid) && pid;
  }, { limit: 30000 });
  assert.ok(second, "the first crash is restarted");
  await sleep(1000);
  process.kill(second, "SIGABRT");
  await Promise.race([app.ended, sleep(15000)]);
  const message =
    "Quillowind stopped unexpectedly again (SIGABRT) after it was started again 1 time in 1 minute; it is not started again.";
  assert.equal(app.code, 128 + 6, "a failure status");
  assert.ok(app.stderr.endsWith(`${message}\n`), app.stderr);
  assert.match(logOf(app.home), new RegExp(`\\[error\\] ${message.replace(/[()]/g, "\\$&")}\\n$`));
  assert.deepEqual(programsOn(app.home), [], "nothing runs any more");
  // The data folder is free for the next start.
  assert.ok(existsSync(dataFolder(app.home)));
});
