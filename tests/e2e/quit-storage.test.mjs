// The database file after a quit: the takes of a run are in "quillowind.sqlite3" itself, not
// only in its write-ahead log beside it, so a user who copies that one file copies the history.
// Quit from the tray's menu, and by SIGTERM as a session's end sends it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { databaseOf, eventually, sleep, speak, sql, startDictationApp } from "./lib/dictation.mjs";
import { alive } from "./lib/harness.mjs";
import { chooseQuit, startTrayer } from "./lib/tray.mjs";

const TAKES = 2;

// Dictates `count` takes and waits until each is stored.
async function dictate(app, count) {
  for (let i = 1; i <= count; i++) {
    assert.equal((await app.call("main", "start_dictation")).text, "null");
    await speak(`take number ${i}`);
    await sleep(300);
    await app.call("main", "stop_dictation");
    assert.ok(await eventually(() => sql(app, "SELECT COUNT(*) FROM takes") === String(i)), `take ${i} stored`);
  }
}

// The takes a copy of the database file alone holds, its log left behind.
function takesInTheFileAlone(app, t) {
  const dir = mkdtempSync(join(tmpdir(), "quillowind-copy-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const copy = join(dir, "quillowind.sqlite3");
  copyFileSync(databaseOf(app), copy);
  return execFileSync("sqlite3", [copy, "SELECT transcript FROM takes ORDER BY created_at"], {
    encoding: "utf8",
  })
    .split("\n")
    .filter(Boolean);
}

// Waits for the application's process to end by itself.
async function ended(pid) {
  assert.ok(await eventually(() => !alive(pid), { limit: 15000 }), "the application ended");
}

test("after SIGTERM the database file alone holds the takes", async (t) => {
  const { app } = await startDictationApp(t, "Kept in the file.");
  await dictate(app, TAKES);
  const pid = app.pid();
  process.kill(pid, "SIGTERM");
  await ended(pid);
  assert.deepEqual(takesInTheFileAlone(app, t), Array(TAKES).fill("Kept in the file."));
});

test("after the tray's Quit the database file alone holds the takes", async (t) => {
  startTrayer(t);
  const { app } = await startDictationApp(t, "Kept through the tray.");
  await dictate(app, TAKES);
  const pid = app.pid();

  await chooseQuit();
  await ended(pid);
  assert.deepEqual(takesInTheFileAlone(app, t), Array(TAKES).fill("Kept through the tray."));
});
