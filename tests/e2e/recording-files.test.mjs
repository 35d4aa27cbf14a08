// The recordings against what a user's disk may really hold, in the real application: a
// recordings folder that is a link to other files, and recordings that are links or named pipes.
// Nothing outside the application's own files is read, written, removed or changed, and no
// command waits for ever on a file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { lstatSync, mkdirSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./lib/harness.mjs";
import { eventually, sleep, speak, sql, startSpeechServer, useProvider } from "./lib/dictation.mjs";
import { filesUnder, homeWithDataFolder, silentWav } from "./lib/files.mjs";

const ENGLISH = { LANG: "en_US.UTF-8" };
const NOT_FOUND = "that recording not found";

test("a recordings folder that is a link is never used, and what it points at stays as it was", async (t) => {
  const { home, data } = homeWithDataFolder();
  const documents = join(home, "Documents");
  mkdirSync(documents, { mode: 0o755 });
  const theirs = {
    "thesis.odt": Buffer.from("chapter one"),
    "photo.jpg": Buffer.from("a picture"),
    // Named as a recording would be: not one of the application's, all the same.
    [`${randomUUID()}.wav`]: silentWav(),
  };
  for (const [name, bytes] of Object.entries(theirs)) writeFileSync(join(documents, name), bytes);
  const recordings = join(data, "recordings");
  symlinkSync(documents, recordings);

  const speech = await startSpeechServer("Nothing lands in the documents.");
  t.after(() => speech.close());
  const app = await startApp(ENGLISH, {}, { home });
  t.after(() => app.quit());

  assert.deepEqual(filesUnder(documents), theirs);
  assert.equal(statSync(documents).mode & 0o777, 0o755);
  assert.ok(lstatSync(recordings).isSymbolicLink());
  const log = await eventually(() => app.logText().includes(`could not create ${recordings}`) && app.logText());
  assert.ok(log.includes("symbolic link"), log);
  assert.ok(!log.includes("recording(s) with no history entry"), log);

  // A dictation still works, and keeps its take without a recording.
  useProvider(app, speech.baseUrl);
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("Keep this out of my documents.");
  await sleep(300);
  await app.call("main", "stop_dictation");
  assert.ok(await eventually(() => sql(app, "SELECT COUNT(*) FROM takes") === "1"), "the take was stored");
  assert.equal(sql(app, "SELECT COALESCE(audio_file, 'none') FROM takes"), "none");
  assert.deepEqual(filesUnder(documents), theirs);
  assert.equal(statSync(documents).mode & 0o777, 0o755);
});

test("a recording that is a pipe or a link is not found, and no command waits on it", async (t) => {
  const speech = await startSpeechServer("Never asked.");
  t.after(() => speech.close());
  const app = await startApp(ENGLISH);
  t.after(() => app.quit());
  useProvider(app, speech.baseUrl);

  const recordings = join(app.home, "data", "app.quillowind.desktop", "recordings");
  const outside = join(app.home, "outside.wav");
  writeFileSync(outside, silentWav());
  execFileSync("mkfifo", [join(recordings, "pipe.wav")]);
  symlinkSync("/etc/passwd", join(recordings, "passwd.wav"));
  symlinkSync(outside, join(recordings, "outside.wav"));
  for (const name of ["pipe", "passwd", "outside"])
    sql(
      app,
      `INSERT INTO takes (id, transcript, output, status, error, audio_file, created_at)
       VALUES ('take-${name}', '', '', 'error', 'failed', '${name}.wav', '2026-12-01T10:00:00+00:00')`,
    );

  // More re-transcriptions of the pipe than there are async workers, and a playback of it.
  const pending = [];
  for (let i = 0; i < 5; i++) pending.push(await app.begin("main", "retranscribe_take", { id: "take-pipe" }));
  pending.push(await app.begin("main", "recording_audio", { id: "take-pipe" }));
  const settings = await (await app.begin("main", "get_settings"))();
  assert.equal(settings?.status, 200, "get_settings answers while the pipe's readers are out");
  const started = await (await app.begin("main", "start_dictation"))();
  assert.equal(started?.text, "null", "a dictation starts");
  assert.equal((await app.call("main", "cancel_dictation")).status, 200);
  for (const answer of pending) {
    const reply = await answer();
    assert.ok(reply, "the pipe's reader answered");
    assert.ok(reply.status >= 400, reply.text);
    assert.equal(reply.text, NOT_FOUND);
  }

  for (const id of ["take-passwd", "take-outside"]) {
    for (const command of ["recording_audio", "retranscribe_take"]) {
      const reply = await app.call("main", command, { id });
      assert.ok(reply.status >= 400, `${command} ${id}: ${reply.text}`);
      assert.equal(reply.text, NOT_FOUND, `${command} ${id}`);
    }
  }
  assert.equal(speech.requests.length, 0, "nothing was uploaded");
  assert.equal(sql(app, "SELECT group_concat(error, '|') FROM takes"), "failed|failed|failed");
});
