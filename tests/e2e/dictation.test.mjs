// One whole dictation in the real application: the virtual microphone hears speech, a local
// speech-to-text server answers a known text, and the text lands in another application's
// focused text field through the clipboard, whose previous text comes back afterwards.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./lib/harness.mjs";
import {
  databaseOf,
  eventually,
  killRecordingStreams,
  openPasteTarget,
  readClipboard,
  recordingsOf,
  setClipboard,
  sleep,
  speak,
  sql,
  startDictationApp,
  useProvider,
  watchStatus,
} from "./lib/dictation.mjs";

const HEARD = "The quick brown fox jumps over the lazy dog.";

test("a dictation started and stopped from the page is pasted where the focus is", async (t) => {
  const { speech, app } = await startDictationApp(t, HEARD);
  const target = await openPasteTarget(t);
  await setClipboard("what the user copied before");
  const stages = await watchStatus(app);

  const started = await app.call("main", "start_dictation");
  assert.equal(started.text, "null", started.text);
  target.focus();
  await speak("Testing one two three, this is a dictation test.");
  await sleep(300);
  const stopped = await app.call("main", "stop_dictation");
  assert.equal(stopped.text, "null", stopped.text);

  assert.ok(await eventually(() => target.text() === HEARD), `field holds "${target.text()}"`);
  assert.ok(
    await eventually(() => readClipboard() === "what the user copied before"),
    `clipboard holds "${readClipboard()}"`,
  );
  assert.ok(await eventually(async () => (await stages()).at(-1) === "idle"));
  assert.deepEqual(await stages(), ["recording", "transcribing", "done", "idle"]);

  // The upload: a multipart WAV for a local server.
  assert.equal(speech.requests.length, 1);
  assert.equal(speech.requests[0].url, "/v1/audio/transcriptions");
  assert.match(speech.requests[0].headers["content-type"], /^multipart\/form-data; boundary=/);
  assert.ok(speech.requests[0].body.includes(Buffer.from("RIFF")));

  const [take] = JSON.parse(
    sql(app, "SELECT json_group_array(json_object('output', output, 'transcript', transcript, " +
      "'duration', duration_ms, 'latency', latency_ms, 'words', word_count, 'status', status, " +
      "'audio', audio_file, 'peaks', peaks)) FROM takes"),
  );
  assert.equal(take.status, "ok");
  assert.equal(take.output, HEARD);
  assert.equal(take.transcript, HEARD);
  assert.equal(take.words, 9);
  assert.ok(take.duration > 1000, `duration ${take.duration}`);
  assert.ok(take.latency >= take.duration, `latency ${take.latency} includes the speaking time`);
  assert.ok(take.peaks.split(" ").length > 10, take.peaks);
  const wav = join(recordingsOf(app), take.audio);
  assert.ok(existsSync(wav), wav);
  assert.equal(statSync(wav).mode & 0o777, 0o600);
  assert.equal(sql(app, "SELECT words || '/' || duration_ms FROM usage"), `9/${take.duration}`);
  assert.ok(target.focused(), "the paste target kept the focus");
});

// A refusal that echoes the key carries it to the stop's answer, the status, the stored error
// take, the log and the home page: the key is masked in all of them. A key of one letter is
// masked only where it stands alone, so that the server's words still read whole; a key long
// enough to be a secret is masked also where the server glued it to its own words.
test("a refusal that echoes the key shows it nowhere and reads whole on the home page", async (t) => {
  const { speech, app, providerId: id } = await startDictationApp(t, HEARD);
  const statuses = await app.watchEvents("main", "quillowind://status");
  const LONG = "sk-" + "a1B2".repeat(9) + "z";
  const echoes = [
    // A local server takes any key, and people type the shortest one.
    {
      key: "e",
      message: "the key e is not valid for this server",
      shown: "The API key was rejected (401 Unauthorized): the key *** is not valid for this server",
    },
    {
      key: LONG,
      message: `glued=xx${LONG}yy`,
      shown: "The API key was rejected (401 Unauthorized): glued=xx***yy",
    },
  ];

  for (const [i, echo] of echoes.entries()) {
    speech.answer(401, { error: { message: echo.message } });
    sql(app, `UPDATE providers SET api_key = '${echo.key}' WHERE id = '${id}'`);
    const seenBefore = (await statuses()).length;

    assert.equal((await app.call("main", "start_dictation")).text, "null");
    await speak("Testing a key the server echoes.");
    await sleep(300);
    const stopped = await app.call("main", "stop_dictation");
    assert.equal(stopped.text, echo.shown);
    assert.equal(speech.requests[i].headers.authorization, `Bearer ${echo.key}`);
    const stored = () => sql(app, "SELECT error FROM takes ORDER BY rowid").split("\n")[i];
    assert.ok(await eventually(() => stored() === echo.shown), stored());
    const failed = await eventually(async () =>
      (await statuses()).slice(seenBefore).find((s) => s.stage === "error"),
    );
    assert.equal(failed?.message, echo.shown);
    assert.ok(app.logText().includes(`dictation failed: ${echo.shown}`), echo.shown);

    await app.inWindow("main");
    const onPage = () => app.driver.executeScript("return document.body.innerText");
    assert.ok(await eventually(async () => (await onPage()).includes(echo.shown)), await onPage());
    t.diagnostic(`screenshot: ${await app.screenshot(`dictation-echoed-key-${i}.png`)}`);
  }
  assert.ok(!app.logText().includes(LONG), "the log holds the key");
  assert.ok(!JSON.stringify(await statuses()).includes(LONG), "the page received the key");
  assert.ok(!sql(app, "SELECT error FROM takes").includes(LONG), "a take holds the key");
});

// The home page's error line after a failed run offers the failed take in the history, stored
// with its recording; a database that another program holds only delays the next take.
test("a failed run links to its recording, and a take the database refuses for a while is stored later", async (t) => {
  const { speech, app } = await startDictationApp(t, HEARD);
  const errorLine = async () => {
    await app.inWindow("main");
    return app.driver.executeScript(`
      const line = document.querySelector('[data-part="error"]');
      return line && { text: line.innerText.trim(), links: [...line.querySelectorAll("button")].map((b) => b.textContent) };`);
  };
  const dictate = async (words) => {
    assert.equal((await app.call("main", "start_dictation")).text, "null");
    await speak(words);
    await sleep(300);
    return (await app.call("main", "stop_dictation")).text;
  };

  // The server fails: the take is stored with its recording, to be transcribed again.
  speech.answer(500, { error: { message: "the model is not loaded" } });
  const failed = await dictate("The server is not ready for this one.");
  assert.ok(await eventually(() => sql(app, "SELECT COUNT(*) FROM takes WHERE audio_file IS NOT NULL") === "1"));
  const kept = await eventually(async () => (await errorLine())?.text.startsWith(failed) && (await errorLine()));
  assert.deepEqual(kept, { text: `${failed} Recording saved`, links: ["Recording saved"] });

  // Another program holds the database past its busy timeout while the run ends: the take,
  // whose recording is on disk already, is stored once the database is free again, and the
  // error line of the failure before goes, as after any finished run.
  speech.answer(200, { text: HEARD });
  const holder = spawn("sqlite3", [databaseOf(app)], { stdio: ["pipe", "ignore", "inherit"] });
  t.after(() => holder.kill());
  holder.stdin.write("BEGIN EXCLUSIVE;\n");
  await sleep(500);
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("This one finds the database locked for a while.");
  await sleep(300);
  const answer = await app.begin("main", "stop_dictation");
  await sleep(7000);
  assert.equal(sql(app, "SELECT COUNT(*) FROM takes"), "1", "not stored while the database is held");
  holder.stdin.end("ROLLBACK;\n");
  assert.equal((await answer(30000))?.status, 200, "the stop answered once the take was stored");
  const takes = JSON.parse(sql(app, "SELECT json_group_array(audio_file) FROM takes WHERE status = 'ok'"));
  assert.equal(takes.length, 1, "the take was stored once the database was free");
  assert.ok(takes[0] && existsSync(join(recordingsOf(app), takes[0])), "with its recording");
  assert.ok(await eventually(async () => (await errorLine()) === null), "the error line is gone");
  t.diagnostic(`screenshot: ${await app.screenshot("failed-save-error-line.png")}`);
});

const takesOf = (app) =>
  JSON.parse(
    sql(app, "SELECT json_group_array(json_object('status', status, 'error', error, 'output', output, " +
      "'duration', duration_ms, 'audio', audio_file)) FROM takes ORDER BY rowid"),
  );
const pageText = async (app) => {
  await app.inWindow("main");
  return app.driver.executeScript("return document.body.innerText");
};

test("a microphone that stops mid-recording ends the run as an error and keeps what it heard", async (t) => {
  const { speech, app } = await startDictationApp(t, HEARD);
  const target = await openPasteTarget(t);
  const stages = await watchStatus(app);

  assert.equal((await app.call("main", "start_dictation")).text, "null");
  target.focus();
  const speaking = speak("Testing one two three, the microphone goes away in the middle of this sentence.");
  await sleep(2000);
  assert.equal(killRecordingStreams(), 1);

  // Nobody stops the run: the microphone's end ends it, and says why.
  const STOPPED = "The microphone stopped: Entity killed";
  assert.ok(await eventually(async () => (await stages()).at(-1) === "error"), String(await stages()));
  assert.deepEqual(await stages(), ["recording", "error"]);
  assert.deepEqual(JSON.parse((await app.call("main", "current_status")).text).message, STOPPED);
  assert.ok(await eventually(async () => (await pageText(app)).includes(STOPPED)), await pageText(app));
  await sleep(400); // the try button's cross-fade
  t.diagnostic(`screenshot: ${await app.screenshot("dictation-microphone-stopped.png")}`);

  // What was heard is kept with its recording, as a failure; nothing was sent or pasted.
  const [take] = takesOf(app);
  assert.equal(take.status, "error");
  assert.equal(take.error, STOPPED);
  assert.equal(take.output, "");
  assert.ok(take.duration > 0 && take.duration <= 2500, `duration ${take.duration}`);
  const wav = join(recordingsOf(app), take.audio);
  // 16-bit samples at 16 kHz: 32 bytes a millisecond, the duration rounded down.
  const size = statSync(wav).size;
  assert.ok(size >= 44 + take.duration * 32 && size < 44 + (take.duration + 1) * 32, `${size} bytes`);
  assert.equal(speech.requests.length, 0);
  assert.equal(target.text(), "");
  await speaking;

  // The microphone is back for the next dictation, without a restart.
  assert.ok(await eventually(async () => (await stages()).at(-1) === "idle"));
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  target.focus();
  await speak("Testing one two three, this is a dictation test.");
  await sleep(300);
  assert.equal((await app.call("main", "stop_dictation")).text, "null");
  assert.ok(await eventually(() => target.text() === HEARD), `field holds "${target.text()}"`);
  assert.deepEqual(takesOf(app).map((x) => x.status), ["error", "ok"]);
});

test("a microphone that stops as the run starts is not taken for a short recording", async (t) => {
  const { speech, app } = await startDictationApp(t, HEARD);
  const stages = await watchStatus(app);

  assert.equal((await app.call("main", "start_dictation")).text, "null");
  assert.equal(killRecordingStreams(), 1);
  assert.ok(await eventually(async () => (await stages()).at(-1) === "error"), String(await stages()));
  assert.deepEqual(await stages(), ["recording", "error"]);
  const { message } = JSON.parse((await app.call("main", "current_status")).text);
  assert.match(message, /^The microphone stopped( before anything was recorded)?: Entity killed$/);
  assert.ok(await eventually(async () => (await pageText(app)).includes(message)), await pageText(app));
  // Whatever little was heard is kept; when nothing was, nothing is stored.
  const takes = takesOf(app);
  assert.equal(takes.length, message.includes("before anything") ? 0 : 1, JSON.stringify(takes));
  for (const take of takes) assert.ok(take.status === "error" && take.audio, JSON.stringify(take));
  assert.equal(speech.requests.length, 0);
});

test("with the sound server gone, a start says that it cannot be reached and why", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8", PULSE_SERVER: "unix:/nonexistent/quillowind/native" });
  t.after(() => app.quit());
  useProvider(app, "http://127.0.0.1:9/v1");
  const SHOWN = "The sound server cannot be reached: Connection refused";

  assert.equal((await app.call("main", "start_dictation")).text, SHOWN);
  assert.ok(await eventually(async () => (await pageText(app)).includes(SHOWN)), await pageText(app));
  t.diagnostic(`screenshot: ${await app.screenshot("dictation-sound-server-gone.png")}`);
});
