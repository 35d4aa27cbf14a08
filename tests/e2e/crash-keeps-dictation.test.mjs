// A crash keeps the dictation under way. What is said goes to disk as it comes, so a program
// killed while recording (the kernel's memory killer sends SIGKILL) or while the provider thinks
// comes back with the dictation kept as an error take with its recording, says so, and
// "Transcribe again" finishes it. A display that closes under the program keeps it the same way,
// at the next start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { alive, saveArtifact, startApp } from "./lib/harness.mjs";
import {
  databaseOf,
  eventually,
  recordingsOf,
  sleep,
  speak,
  sql,
  startDictationApp,
  startSpeechServer,
  useProvider,
} from "./lib/dictation.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";
import { logOf, notices, startProgram } from "./lib/supervised.mjs";
import { geometry } from "./lib/wm.mjs";
import { shown } from "./lib/web-processes.mjs";

const HEARD = "Kept although the program crashed.";
const KEPT = "Quillowind stopped before this dictation was finished. Transcribe it again to get the text.";
const KEPT_LOG = /kept a dictation left unfinished \((\d+) ms\) as take/;

const takes = (app) =>
  JSON.parse(
    sql(app, "SELECT json_group_array(json_object('id', id, 'status', status, 'error', error, " +
      "'duration', duration_ms, 'audio', audio_file)) FROM takes"),
  );

// The program that the parent started in place of `dead`, once its main window shows.
async function backAfter(app, dead) {
  const back = await eventually(
    () => {
      try {
        const pid = app.pid();
        return pid !== dead && shown(app, "Quillowind") && pid;
      } catch {
        return false; // between the death and the start
      }
    },
    { limit: 30000, every: 250 },
  );
  assert.ok(back, "the program came back with its main window");
  return back;
}

// What the program that came back shows: its notice at the top of the start page.
async function noticeShown(t, app, name) {
  const told = await eventually(() => notices(screenOfWindow("root", geometry(shown(app, "Quillowind").id))) > 0, {
    limit: 15000,
    every: 250,
  });
  await sleep(1000);
  const file = saveArtifact(name, encodePng(screenOfWindow("root", geometry(shown(app, "Quillowind").id))));
  t.diagnostic(`after the crash: ${file}`);
  assert.ok(told, "the start page says what happened");
}

// After a start under the driver on the home the crash left: the dictation's one take, failed,
// with its recording, which "Transcribe again" finishes.
async function transcribedAgain(t, app, speech, { atLeastMs }) {
  await app.quit({ keepHome: true });
  const again = await startApp({ LANG: "en_US.UTF-8" }, {}, { home: app.home });
  t.after(() => again.quit());
  const listed = JSON.parse((await again.call("main", "list_takes", {})).text);
  assert.equal(listed.length, 1, "one take");
  const [take] = listed;
  assert.equal(take.status, "error");
  assert.equal(take.error, KEPT);
  assert.ok(take.durationMs >= atLeastMs, `${take.durationMs} ms kept`);
  assert.ok(take.audioFile && existsSync(join(recordingsOf(app), take.audioFile)), "with its recording");
  assert.deepEqual(
    readdirSync(recordingsOf(app)).filter((f) => f.endsWith(".spool")),
    [],
    "nothing of the unfinished file is left",
  );
  await again.inWindow("main");
  await again.driver.executeScript(`document.querySelector('nav button[data-tour="dock-history"]').click()`);
  await sleep(1500);
  t.diagnostic(`history: ${await again.screenshot(`crash-keeps-history-${take.id.slice(0, 8)}.png`)}`);

  speech.delay(0);
  const reply = await again.call("main", "retranscribe_take", { id: take.id });
  assert.equal(reply.status, 200, reply.text);
  const done = JSON.parse(reply.text);
  assert.equal(done.status, "ok");
  assert.equal(done.output, HEARD);
  assert.equal(done.error, null);
}

test("SIGKILL while recording keeps what was said, and Transcribe again finishes it", async (t) => {
  const { app, speech } = await startDictationApp(t, HEARD);
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("Words said just before the crash, about three seconds and a half of them.");
  await sleep(500);
  const dead = app.pid();
  process.kill(dead, "SIGKILL");
  await backAfter(app, dead);
  const kept = await eventually(() => logOf(app.home).match(KEPT_LOG), { limit: 20000 });
  assert.ok(kept, "the start kept the dictation");
  await noticeShown(t, app, "crash-keeps-recording.png");
  assert.deepEqual(
    takes(app).map((k) => [k.status, k.error]),
    [["error", KEPT]],
  );
  assert.equal(speech.requests.length, 0, "nothing was sent before the crash");
  await transcribedAgain(t, app, speech, { atLeastMs: 2000 });
});

test("SIGKILL while the provider thinks keeps the whole recording", async (t) => {
  const { app, speech } = await startDictationApp(t, HEARD);
  speech.delay(60000);
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("Words the provider never answered.");
  await sleep(300);
  await app.begin("main", "stop_dictation");
  assert.ok(await eventually(() => speech.requests.length === 1), "the provider has the upload");
  await sleep(500);
  const dead = app.pid();
  process.kill(dead, "SIGKILL");
  await backAfter(app, dead);
  assert.ok(await eventually(() => KEPT_LOG.test(logOf(app.home)), { limit: 20000 }), "the start kept it");
  await noticeShown(t, app, "crash-keeps-transcribing.png");
  await transcribedAgain(t, app, speech, { atLeastMs: 1500 });
});

// A display of the test's own, ended while the provider thinks, as a logout that ends the X
// server first does: the program ends with it, saying why, and the next start keeps the take.
test("the display closed while the provider thinks keeps the dictation for the next start", async (t) => {
  const display = `:${200 + (process.pid % 500)}`;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"], { stdio: "ignore" });
  t.after(() => xvfb.kill("SIGKILL"));
  assert.ok(
    await eventually(() => {
      try {
        execFileSync("xdpyinfo", ["-display", display], { stdio: "ignore" });
        return true;
      } catch {
        return false;
      }
    }),
    "the display is up",
  );
  const speech = await startSpeechServer(HEARD);
  t.after(() => speech.close());
  speech.delay(60000);
  const app = await startProgram(t, { DISPLAY: display, LANG: "en_US.UTF-8" }, { shown: false });
  // The database is there once the log says where it is.
  assert.ok(await eventually(() => /recordings: /.test(logOf(app.home)), { limit: 30000 }));
  useProvider(app, speech.baseUrl);
  // Its shortcut registered, and its page loaded.
  await sleep(5000);
  const key = () => execFileSync("xdotool", ["key", "ctrl+alt+space"], { env: { ...process.env, DISPLAY: display } });
  key();
  await sleep(500);
  await speak("Words said on a display that went away.");
  await sleep(300);
  key();
  assert.ok(await eventually(() => speech.requests.length === 1, { limit: 20000 }), "the provider has the upload");
  xvfb.kill("SIGKILL");
  await Promise.race([app.ended, sleep(20000)]);
  assert.equal(app.code, 1, "the program ended with its display");
  assert.match(logOf(app.home), /the connection to the display \S* ?was lost; Quillowind ends/);

  await transcribedAgain(t, { home: app.home, quit: async () => {} }, speech, { atLeastMs: 1000 });
});

// Another program holds the database through the whole quit: the take cannot be stored, and its
// recording stays on disk instead of going with the run, for the next start to keep.
test("a quit whose take the database refused to the end leaves the dictation to the next start", async (t) => {
  const { app, speech } = await startDictationApp(t, HEARD);
  const holder = spawn("sqlite3", [databaseOf(app)], { stdio: ["pipe", "ignore", "inherit"] });
  t.after(() => holder.kill());
  holder.stdin.write("BEGIN EXCLUSIVE;\n");
  await sleep(500);
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("Words the database would not take.");
  await sleep(300);
  const pid = app.pid();
  process.kill(pid, "SIGTERM");
  assert.ok(await eventually(() => !alive(pid), { limit: 90000, every: 250 }), "the program ended");
  assert.equal(sql(app, "SELECT COUNT(*) FROM takes"), "0", "nothing was stored");
  assert.equal(
    readdirSync(recordingsOf(app)).filter((f) => f.endsWith(".spool")).length,
    1,
    "the recording is on disk",
  );
  holder.stdin.end("ROLLBACK;\n");
  await new Promise((r) => holder.on("exit", r));
  await transcribedAgain(t, app, speech, { atLeastMs: 1000 });
});
