// The application's files against what a user's disk may really hold, in the real application:
// a link in the download folder under the name a month card is saved as, and a database file
// left empty by a full disk beside a folder of recordings. Nothing outside the application's own
// files is written through, and no recording is lost.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { lstatSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./lib/harness.mjs";
import { eventually, sql } from "./lib/dictation.mjs";
import { filesUnder, homeWithDataFolder, silentWav } from "./lib/files.mjs";

const ENGLISH = { LANG: "en_US.UTF-8" };

test("a month card saved over a link replaces the link, never the file it points at", async (t) => {
  const app = await startApp(ENGLISH);
  t.after(() => app.quit());
  const downloads = join(app.home, "Downloads");
  mkdirSync(downloads);
  const precious = join(app.home, "precious.txt");
  writeFileSync(precious, "keep me");
  const name = "Quillowind-2026-12.png";
  symlinkSync(precious, join(downloads, name));
  // A card is an ordinary download: the mode any new file gets under the same umask.
  const probe = join(app.home, "probe");
  writeFileSync(probe, "", { mode: 0o644 });
  const modeOfNewFile = statSync(probe).mode & 0o777;

  for (const card of [Buffer.from("first card"), Buffer.from("second card")]) {
    const reply = await app.callRaw("main", "save_image", card, { month: "2026-12" });
    assert.equal(reply.status, 200, reply.text);
    assert.equal(readFileSync(precious, "utf8"), "keep me");
    const saved = lstatSync(join(downloads, name));
    assert.ok(saved.isFile(), "the name is a file of its own now");
    assert.equal(saved.mode & 0o777, modeOfNewFile);
    assert.deepEqual(readFileSync(join(downloads, name)), card);
    // Nothing half-written is left beside it.
    assert.deepEqual(readdirSync(downloads), [name]);
  }
});

test("an empty database file does not cost the recordings already in the folder", async (t) => {
  const { home, data } = homeWithDataFolder();
  const recordings = join(data, "recordings");
  mkdirSync(recordings, { mode: 0o700 });
  writeFileSync(join(data, "quillowind.sqlite3"), "");
  const voices = [`${randomUUID()}.wav`, `${randomUUID()}.wav`];
  for (const name of voices) writeFileSync(join(recordings, name), silentWav());
  writeFileSync(join(recordings, "notes.txt"), "mine");

  // The same files, wherever below the recordings folder they were kept.
  const keptAnywhere = () => {
    const found = filesUnder(recordings);
    const byName = Object.fromEntries(Object.entries(found).map(([path, bytes]) => [path.split("/").pop(), bytes]));
    for (const name of voices) assert.deepEqual(byName[name], silentWav(), `${name} is kept`);
    assert.equal(found["notes.txt"]?.toString(), "mine", "the user's own file stays where it was");
  };

  let app = await startApp(ENGLISH, {}, { home });
  try {
    assert.equal(sql(app, "SELECT COUNT(*) FROM _migrations"), "2", "the empty file became the database");
    keptAnywhere();
    const log = await eventually(() => app.logText().includes("recording(s)") && app.logText());
    assert.match(log, /already holds 2 recording\(s\) that no take names; they were kept in /);
    assert.ok(!log.includes("recording(s) with no history entry"), log);
    // A dictation from now on is swept as usual; the kept ones stay through the next start.
    await app.quit({ keepHome: true });
    app = await startApp(ENGLISH, {}, { home });
    keptAnywhere();
    assert.ok(!app.logText().includes("recording(s) with no history entry"), app.logText());
  } finally {
    await app.quit();
  }
});
