// The application's files against what a user's disk may really hold, in the real application:
// a link in the download folder under the name a month card is saved as, a database file left
// empty by a full disk beside a folder of recordings, and recordings on a disk that is not there
// when the database is made. Nothing outside the application's own files is written through, and
// no recording is lost.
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

test("recordings a first start could not set aside wait for a start that can, and are never swept", async () => {
  // The recordings live on a disk that is not mounted when a new database is made.
  const { home, data } = homeWithDataFolder();
  const disk = join(home, "disk", "recordings");
  const recordings = join(data, "recordings");
  symlinkSync(disk, recordings);
  const voices = [`${randomUUID()}.wav`, `${randomUUID()}.wav`];

  let app = await startApp(ENGLISH, {}, { home });
  try {
    await app.inWindow("main");
    const told = await eventually(() =>
      app.driver.executeScript(
        "return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('|')",
      ),
    );
    assert.match(told, /Recordings are not being saved: .*which is not a folder/);
    assert.match(app.logText(), /recordings in .* wait to be set aside/);
    await app.quit({ keepHome: true });

    // The disk is there at the next starts: what it holds is set aside once, and stays.
    mkdirSync(disk, { recursive: true, mode: 0o700 });
    for (const name of voices) writeFileSync(join(disk, name), silentWav());
    writeFileSync(join(disk, "notes.txt"), "mine");
    for (const start of [2, 3]) {
      app = await startApp(ENGLISH, {}, { home });
      const log = await eventually(() => app.logText().includes("recordings: ") && app.logText());
      assert.ok(!log.includes("recording(s) with no history entry"), `start ${start}: ${log}`);
      const kept = Object.keys(filesUnder(recordings)).filter((path) => voices.includes(path.split("/").pop()));
      assert.equal(kept.length, 2, `start ${start}: ${Object.keys(filesUnder(recordings))}`);
      for (const path of kept) assert.match(path, /^kept-[^/]+\//, `start ${start}`);
      assert.equal(readFileSync(join(disk, "notes.txt"), "utf8"), "mine");
      if (start < 3) await app.quit({ keepHome: true });
    }
  } finally {
    await app.quit();
  }
});
