// The recordings against what a user's disk may really hold, in the real application: a
// recordings folder that is a link (to a folder of the user's own on another disk, or elsewhere),
// and recordings that are links (symbolic or hard) or named pipes. Nothing outside the application's own files is
// read, written, removed or changed, and no command waits for ever on a file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import {
  chownSync,
  linkSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "./lib/harness.mjs";
import {
  eventually,
  recordingsOf,
  sleep,
  speak,
  sql,
  startDictationApp,
  startSpeechServer,
  useProvider,
} from "./lib/dictation.mjs";
import { filesUnder, homeWithDataFolder, silentWav } from "./lib/files.mjs";

const ENGLISH = { LANG: "en_US.UTF-8" };
const NOT_FOUND = "that recording not found";

// Dictates once into the application and waits for the take to be stored.
async function dictateOnce(app, words) {
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak(words);
  await sleep(300);
  await app.call("main", "stop_dictation");
  assert.ok(await eventually(() => sql(app, "SELECT COUNT(*) FROM takes") === "1"), "the take was stored");
}

// The texts of the toasts the main window shows now.
async function toasts(app) {
  await app.inWindow("main");
  return app.driver.executeScript(
    "return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent)",
  );
}

test("a recordings folder linked to a folder of the user's own keeps the recordings there, and the rest as it was", async (t) => {
  const { home, data } = homeWithDataFolder();
  const disk = join(home, "disk", "voice");
  mkdirSync(disk, { recursive: true, mode: 0o755 });
  const theirs = { "thesis.odt": Buffer.from("chapter one"), "photo.jpg": Buffer.from("a picture") };
  for (const [name, bytes] of Object.entries(theirs)) writeFileSync(join(disk, name), bytes);
  const recordings = join(data, "recordings");
  symlinkSync(disk, recordings);

  const { app } = await startDictationApp(t, "Kept on the other disk.", { options: { home } });
  assert.ok(await eventually(() => app.logText().includes(`recordings: ${recordings}`)), app.logText());
  assert.ok(!app.logText().includes("could not create"), app.logText());

  await dictateOnce(app, "Keep this recording on the other disk.");
  const file = sql(app, "SELECT audio_file FROM takes");
  assert.match(file, /^[0-9a-f-]{36}\.wav$/);
  const stored = statSync(join(disk, file));
  assert.equal(stored.mode & 0o777, 0o600);
  assert.ok(stored.size > 44, "the recording holds sound");
  assert.equal((await app.call("main", "recording_audio", { id: sql(app, "SELECT id FROM takes") })).status, 200);
  const { [file]: _recording, ...rest } = filesUnder(disk);
  assert.deepEqual(rest, theirs);
  assert.equal(statSync(disk).mode & 0o777, 0o755);
  assert.ok(lstatSync(recordings).isSymbolicLink());
  assert.deepEqual(await toasts(app), []);
});

test("a recordings folder linked elsewhere is refused: the page says so, and takes are kept without recordings", async (t) => {
  const { home, data } = homeWithDataFolder();
  // Another user's folder where root can make one; a file where it cannot.
  const asRoot = process.getuid() === 0;
  const target = join(home, asRoot ? "theirs" : "notes.txt");
  const theirs = { [`${randomUUID()}.wav`]: silentWav(), "thesis.odt": Buffer.from("chapter one") };
  if (asRoot) {
    mkdirSync(target, { mode: 0o755 });
    for (const [name, bytes] of Object.entries(theirs)) writeFileSync(join(target, name), bytes);
    chownSync(target, 65534, 65534);
  } else {
    writeFileSync(target, "mine");
  }
  const recordings = join(data, "recordings");
  symlinkSync(target, recordings);
  const reason = asRoot ? "a folder that belongs to another user" : "which is not a folder";

  const speech = await startSpeechServer("Nothing lands in their folder.");
  t.after(() => speech.close());
  const app = await startApp(ENGLISH, {}, { home });
  t.after(() => app.quit());

  const shown = await eventually(async () => (await toasts(app)).find((text) => text.includes("not being saved")));
  assert.ok(shown, "the page says the recordings are not being saved");
  assert.ok(shown.includes(`${recordings}: it is a symbolic link to ${target}, ${reason}`), shown);
  await app.screenshot("recordings-folder-refused.png");
  const log = app.logText();
  assert.ok(log.includes(`could not create ${recordings}: it is a symbolic link to ${target}`), log);
  assert.ok(!log.includes("recording(s) with no history entry"), log);

  useProvider(app, speech.baseUrl);
  await dictateOnce(app, "Keep this out of their folder.");
  assert.equal(sql(app, "SELECT COALESCE(audio_file, 'none') FROM takes"), "none");
  if (asRoot) {
    assert.deepEqual(filesUnder(target), theirs);
    assert.equal(statSync(target).mode & 0o777, 0o755);
  } else {
    assert.equal(readFileSync(target, "utf8"), "mine");
  }
  assert.ok(lstatSync(recordings).isSymbolicLink());
});

// The size of the largest file below `dir`.
function largestFile(dir) {
  return Math.max(0, ...Object.values(filesUnder(dir)).map((bytes) => bytes.length));
}

test("a recording the disk cuts short costs neither the take nor its space", async (t) => {
  // A write that would take a file past a size limit fails part-way, as on a disk that fills
  // up. The limit binds the application's own process once it is running (its web processes
  // need larger shared memory), and is set above every file it has written so far, below the
  // recording of a few seconds of speech. Ignored, the signal of such a write does not end it.
  const dir = mkdtempSync(join(tmpdir(), "quillowind-small-disk-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const wrapper = join(dir, "quillowind");
  writeFileSync(wrapper, `#!/bin/sh\ntrap '' XFSZ\nexec "${process.env.QW_BINARY}" "$@"\n`, { mode: 0o755 });
  const { speech, app } = await startDictationApp(t, "Kept without its recording.", { options: { binary: wrapper } });
  const written = Math.max(largestFile(join(app.home, "data")), largestFile(join(app.home, "state")));
  const limit = written + 64 * 1024;
  t.diagnostic(`largest file ${written} bytes, limit ${limit}`);
  execFileSync("prlimit", ["--pid", String(app.pid()), `--fsize=${limit}`]);

  await dictateOnce(
    app,
    "This recording is longer than the space that is left on the disk, so it cannot be saved, but the words must be kept all the same.",
  );
  const uploaded = speech.requests[0].body.length;
  assert.ok(uploaded > limit, `the recording (${uploaded} bytes) is larger than the limit (${limit})`);
  assert.equal(
    sql(app, "SELECT status || '|' || output || '|' || COALESCE(audio_file, 'none') FROM takes"),
    "ok|Kept without its recording.|none",
  );
  // Nothing half-written is left to take the space.
  assert.deepEqual(readdirSync(recordingsOf(app)), []);
  const log = app.logText();
  assert.ok(log.includes("could not save the recording: File too large"), log);

  // The text was pasted and kept, but the run is no success: the user is told the recording
  // was not saved rather than left believing it was.
  await app.inWindow("main");
  const told = await eventually(() =>
    app.driver.executeScript("return document.querySelector('[data-part=\"error\"]')?.textContent ?? null"),
  );
  assert.match(told, /The text was kept, but the recording could not be saved\./);
  await app.screenshot("recording-cut-short.png");
});

test("a recording that is a pipe or a link is not found, and no command waits on it", async (t) => {
  const { speech, app } = await startDictationApp(t, "Never asked.");

  const recordings = join(app.home, "data", "app.quillowind.desktop", "recordings");
  const outside = join(app.home, "outside.wav");
  writeFileSync(outside, silentWav());
  execFileSync("mkfifo", [join(recordings, "pipe.wav")]);
  symlinkSync("/etc/passwd", join(recordings, "passwd.wav"));
  symlinkSync(outside, join(recordings, "outside.wav"));
  // A second name of a file elsewhere that the user can read.
  const notes = join(app.home, "notes.txt");
  writeFileSync(notes, "mine");
  linkSync(notes, join(recordings, "hard.wav"));
  for (const name of ["pipe", "passwd", "outside", "hard"])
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

  for (const id of ["take-passwd", "take-outside", "take-hard"]) {
    for (const command of ["recording_audio", "retranscribe_take"]) {
      const reply = await app.call("main", command, { id });
      assert.ok(reply.status >= 400, `${command} ${id}: ${reply.text}`);
      assert.equal(reply.text, NOT_FOUND, `${command} ${id}`);
    }
  }
  assert.equal(speech.requests.length, 0, "nothing was uploaded");
  assert.equal(sql(app, "SELECT group_concat(error, '|') FROM takes"), "failed|failed|failed|failed");
});
