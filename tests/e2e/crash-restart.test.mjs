// What the user starts is a small parent that runs the program in a child: a program that ends
// by a crash (inside WebKit, or the OOM killer's SIGKILL) comes back by itself, as one copy, and
// says so once; one that keeps crashing is given up with a word on standard error.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { childPids, alive, privateEnv, saveArtifact } from "./lib/harness.mjs";
import { SHOWN, dataFolder, run } from "./lib/starts.mjs";
import { eventually, sleep } from "./lib/dictation.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";
import { geometry } from "./lib/wm.mjs";
import { RESTARTED_LOG, logOf, mainWindowOf, notices, painted, programsOn, startProgram } from "./lib/supervised.mjs";

// A new user's tour, which would stand over the start page, is done: the page reads it at its
// next load.
function tourDone(home) {
  execFileSync("sqlite3", [
    join(dataFolder(home), "quillowind.sqlite3"),
    `INSERT INTO settings (key, value) VALUES ('app', '{"tourDone":true}')
     ON CONFLICT (key) DO UPDATE SET value = json_set(value, '$.tourDone', json('true'))`,
  ]);
}

// What the screen shows of the main window, saved for people to look at.
function pictureOf(pid, name) {
  const picture = screenOfWindow("root", geometry(mainWindowOf(pid)));
  return { picture, file: saveArtifact(name, encodePng(picture)) };
}

test("a crash brings the program back as one copy that says so once, and a later start shows it", async (t) => {
  const began = Date.now();
  const since = () => `${((Date.now() - began) / 1000).toFixed(1)} s`;
  const app = await startProgram(t);
  t.diagnostic(`started: ${since()}`);
  tourDone(app.home);
  const before = pictureOf(app.program(), "crash-restart-before.png");
  t.diagnostic(`before: ${before.file}`);
  assert.equal(notices(before.picture), 0, "a start that follows no crash says nothing");
  const ended = [];
  for (const signal of ["SIGTRAP", "SIGKILL"]) {
    const dead = app.program();
    process.kill(dead, signal);
    ended.push(signal);
    const back = await eventually(
      () => {
        const pid = app.program();
        return pid && pid !== dead && mainWindowOf(pid) && pid;
      },
      { limit: 30000 },
    );
    assert.ok(back, `the program came back after ${signal}\n${app.stderr}`);
    t.diagnostic(`back after ${signal}: ${since()}`);
    assert.ok(await painted(() => back), "its main window shows its page");
    t.diagnostic(`painted: ${since()}`);
    assert.equal(app.code, undefined, "what the user started still runs");
    assert.deepEqual(childPids(app.parent.pid).filter(alive), [back], "one program under the parent");
    assert.deepEqual(programsOn(app.home).sort(), [app.parent.pid, back].sort(), "one copy on the data folder");
    // Said once per crash, with the signal that ended it.
    assert.deepEqual([...logOf(app.home).matchAll(RESTARTED_LOG)].map((m) => m[1]), ended);
    // The notice comes with the page's first events, a moment after it painted.
    const told = await eventually(() => notices(screenOfWindow("root", geometry(mainWindowOf(back)))) > 0, {
      limit: 10000,
      every: 250,
    });
    await sleep(1000);
    const after = pictureOf(back, `crash-restart-after-${signal}.png`);
    t.diagnostic(`after ${signal}: ${after.file}`);
    assert.ok(told, `the start page says it was started again after ${signal}`);
    assert.equal(notices(after.picture), 1, "once");
  }

  t.diagnostic(`notices seen: ${since()}`);
  // A later start finds the copy that came back, raises its window and ends.
  const program = app.program();
  execFileSync("xdotool", ["windowunmap", "--sync", mainWindowOf(program)]);
  const later = await run([], privateEnv(app.home));
  assert.deepEqual(later, { code: 0, stdout: SHOWN.en, stderr: "" });
  assert.ok(await eventually(() => mainWindowOf(program)), "the window is raised");
  assert.equal(app.program(), program, "the running copy is the same");
  assert.equal(logOf(app.home).match(/database: /g).length, 3, "no other copy opened the database");

  t.diagnostic(`later start: ${since()}`);
  // Quitting ends it for good.
  app.parent.kill("SIGTERM");
  await app.ended;
  assert.equal(app.code, 0);
  assert.deepEqual(programsOn(app.home), []);
});
