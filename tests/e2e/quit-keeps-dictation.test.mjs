// A quit during a dictation keeps what was said. The tray's Quit and the signals a session's end,
// Ctrl+C or a closed terminal send end the recording as a stop would, and the program ends only
// once the take is stored: with its text, or, when the provider is still silent at the quit's
// bound, as an error take with its recording that "Transcribe again" finishes after a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { alive, startApp } from "./lib/harness.mjs";
import { eventually, recordingsOf, sleep, speak, startDictationApp } from "./lib/dictation.mjs";
import { chooseQuit, startTrayer } from "./lib/tray.mjs";

const HEARD = "Kept although the program was quitting.";

// Waits for the application's process to end by itself.
async function ended(pid, limit = 30000) {
  assert.ok(await eventually(() => !alive(pid), { limit }), "the application ended");
}

// The history as the page lists it, after a start on the home the quit left behind.
async function historyAfterRestart(t, app) {
  await app.quit({ keepHome: true });
  const again = await startApp({ LANG: "en_US.UTF-8" }, {}, { home: app.home });
  t.after(() => again.quit());
  const reply = await again.call("main", "list_takes", {});
  assert.equal(reply.status, 200, reply.text);
  return { again, takes: JSON.parse(reply.text) };
}

// After a start on the home the quit left behind: the dictation's one take, with its text and
// the file of its recording.
async function keptWhole(t, app) {
  const { takes } = await historyAfterRestart(t, app);
  assert.equal(takes.length, 1);
  assert.equal(takes[0].status, "ok");
  assert.equal(takes[0].output, HEARD);
  assert.ok(takes[0].audioFile, "the take kept its recording");
  assert.ok(existsSync(join(recordingsOf(app), takes[0].audioFile)), "and the next start kept the file");
}

// Records a few words and leaves the microphone open.
async function speakInto(app) {
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("Words said just before the quit.");
}

// Stops a recording whose upload the provider then holds for `delay` ms before it answers.
async function stopWhileTheProviderThinks(app, speech, delay) {
  speech.delay(delay);
  await speakInto(app);
  await sleep(300);
  await app.begin("main", "stop_dictation");
  assert.ok(await eventually(() => speech.requests.length === 1), "the provider has the upload");
}

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  test(`${signal} while recording keeps the dictation`, async (t) => {
    const { app } = await startDictationApp(t, HEARD);
    await speakInto(app);
    const pid = app.pid();
    process.kill(pid, signal);
    await ended(pid);

    await keptWhole(t, app);
  });
}

test("the tray's Quit while recording keeps the dictation", async (t) => {
  startTrayer(t);
  const { app } = await startDictationApp(t, HEARD);
  await speakInto(app);
  const pid = app.pid();
  await chooseQuit();
  await ended(pid);

  await keptWhole(t, app);
});

test("two SIGTERMs while the provider thinks wait for its answer, then end the program", async (t) => {
  const { app, speech } = await startDictationApp(t, HEARD);
  await stopWhileTheProviderThinks(app, speech, 4000);
  const pid = app.pid();
  process.kill(pid, "SIGTERM");
  await sleep(200);
  process.kill(pid, "SIGTERM");

  // Still there for the answer, and saying why.
  await sleep(500);
  assert.ok(alive(pid), "the second SIGTERM ended the program before the dictation was kept");
  await app.inWindow("overlay");
  // The line and how many lines it takes in the pill: one, or the pill looks crammed.
  const [line, lines] = await app.driver.executeScript(`
    const text = document.querySelector("[data-part=keeping] span");
    if (!text) return [null, 0];
    const range = document.createRange();
    range.selectNodeContents(text);
    return [text.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
  `);
  assert.equal(line, "Saving dictation, then quitting…");
  assert.equal(lines, 1, "the line fits the pill");
  await app.screenshot("quit-keeps-dictation-overlay.png");

  await ended(pid);
  await keptWhole(t, app);
});

test("a provider silent past the quit's bound leaves an error take to transcribe again", async (t) => {
  const { app, speech } = await startDictationApp(t, HEARD);
  await stopWhileTheProviderThinks(app, speech, 60000);
  const pid = app.pid();
  const quitAt = Date.now();
  process.kill(pid, "SIGTERM");
  await ended(pid);
  // The provider's bound, and not much more: neither at once nor the upload's own time-out.
  const took = Date.now() - quitAt;
  assert.ok(took >= 9000 && took < 25000, `the program ended ${took} ms after the quit`);

  speech.delay(0);
  const { again, takes } = await historyAfterRestart(t, app);
  assert.equal(takes.length, 1);
  assert.equal(takes[0].status, "error");
  assert.equal(
    takes[0].error,
    "The provider had not answered when Quillowind quit. Transcribe it again to get the text.",
  );
  assert.ok(takes[0].audioFile, "the error take kept its recording");
  const reply = await again.call("main", "retranscribe_take", { id: takes[0].id });
  assert.equal(reply.status, 200, reply.text);
  assert.equal(JSON.parse(reply.text).output, HEARD);
});
