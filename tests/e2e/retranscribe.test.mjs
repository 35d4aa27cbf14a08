// Re-transcription and sharing in the real application: a dictation that the speech server refuses
// is kept as a failed take, re-transcribing it once the server answers turns it good, and a
// month card lands in the download folder of the user's home.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./lib/harness.mjs";
import { eventually, sleep, speak, sql, startSpeechServer, useProvider } from "./lib/dictation.mjs";

const HEARD = "Re-transcribed words arrive at last.";

const takes = (app) =>
  JSON.parse(
    sql(app, "SELECT json_group_array(json_object('id', id, 'status', status, 'error', error, " +
      "'output', output, 'transcript', transcript, 'audio', audio_file, 'created', created_at)) FROM takes"),
  );

test("a failed dictation is kept and re-transcribing it turns it good", async (t) => {
  const speech = await startSpeechServer(HEARD);
  speech.answer(503, { error: { message: "the model is still loading" } });
  t.after(() => speech.close());
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  useProvider(app, speech.baseUrl);

  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("This one fails the first time.");
  await sleep(300);
  await app.call("main", "stop_dictation");
  assert.ok(await eventually(() => takes(app).length === 1), "the failed take was stored");
  const [failed] = takes(app);
  assert.equal(failed.status, "error");
  assert.equal(
    failed.error,
    "The provider is having trouble (503 Service Unavailable): the model is still loading",
  );
  assert.ok(failed.audio, "the failed take kept its recording");
  assert.equal(sql(app, "SELECT COUNT(*) FROM usage"), "0");

  speech.answer(200, { text: HEARD });
  const reply = await app.call("main", "retranscribe_take", { id: failed.id });
  assert.equal(reply.status, 200, reply.text);
  const take = JSON.parse(reply.text);
  assert.equal(take.id, failed.id);
  assert.equal(take.status, "ok");
  assert.equal(take.error, null);
  assert.equal(take.output, HEARD);
  assert.equal(take.transcript, HEARD);
  assert.equal(take.createdAt, failed.created);
  assert.deepEqual(takes(app)[0].status, "ok");
  // The second request carried the stored recording again, as WAV.
  assert.equal(speech.requests.length, 2);
  assert.ok(speech.requests[1].body.includes(Buffer.from("RIFF")));
  // The calendar counts the words once, on the day they were spoken.
  assert.equal(sql(app, "SELECT created_at || ' ' || words FROM usage"), `${failed.created} 5`);

  // A good take re-transcribed again is not counted a second time.
  assert.equal((await app.call("main", "retranscribe_take", { id: failed.id })).status, 200);
  assert.equal(sql(app, "SELECT COUNT(*) FROM usage"), "1");
});

test("a month card is saved into the download folder of the user's home", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  // A 1 x 1 transparent PNG; the command writes the bytes as they come.
  const png = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGBgAAAABQABpfZFQAAAAABJRU5ErkJggg==",
    "base64",
  );
  const reply = await app.callRaw("main", "save_image", png, { month: "2026-03" });
  assert.equal(reply.status, 200, reply.text);
  assert.equal(reply.text, "null");
  const file = join(app.home, "Downloads", "Quillowind-2026-03.png");
  assert.ok(existsSync(file), file);
  assert.deepEqual(readFileSync(file), png);
  // No file manager runs on the test's session bus: that is only logged.
  assert.ok(await eventually(() => app.logText().includes(`could not show ${file}`)), app.logText());

  const refused = await app.callRaw("main", "save_image", png, { month: "2026/03" });
  assert.equal(refused.status >= 400, true);
  assert.equal(refused.text, "expected the month as YYYY-MM");
});
