// A provider that answers megabytes of text for a few seconds of speech, in the real application:
// the take keeps what the recording could hold, says it was cut, and holds no control
// characters; the history lays out only the start of a long take, also of one stored before
// texts were bounded, and its lists carry no megabytes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually, sleep, speak, sql, startDictationApp, watchStatus } from "./lib/dictation.mjs";

// The speech server runs on this computer: the note names it so, in the page's language; the
// take stores a mark that the page words.
const CUT =
  "The server on this computer sent far more text than this recording could hold; only the beginning was kept.";

test("three megabytes for a short recording are cut to it, marked, and shown in part", async (t) => {
  // Three megabytes of one word, NULs and escapes within.
  const flood = "Hello\u0000 there\u001b[2J " + "w".repeat(3_000_000);
  const { speech, app } = await startDictationApp(t, flood);
  const stages = await watchStatus(app);

  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("A short sentence, nothing more.");
  await sleep(300);
  const stopped = Date.now();
  assert.equal((await app.call("main", "stop_dictation")).text, "null");
  const row = await eventually(() => sql(app, "SELECT length(output) || ' ' || duration_ms || ' ' || error FROM takes"));
  t.diagnostic(`from the stop to the stored take: ${Date.now() - stopped} ms`);
  const [length, durationMs, ...error] = row.split(" ");
  assert.equal(error.join(" "), "cut:local-server");
  // 1,000 characters and 80 a second of the recording, "…" the last of them.
  assert.ok(Number(length) <= 1000 + (Number(durationMs) * 80) / 1000, row);
  assert.equal(sql(app, "SELECT substr(output, -1) FROM takes"), "…");
  assert.ok(Number(length) > 1000, row);
  assert.equal(sql(app, "SELECT substr(output, 1, 17) FROM takes"), "Hello there[2J ww");
  assert.equal(sql(app, "SELECT instr(output, char(0)) + instr(output, char(27)) FROM takes"), "0");
  assert.ok(await eventually(async () => (await stages()).at(-1) === "idle"));
  assert.equal(speech.requests.length, 1);

  // The home page shows the start of the text and says that it was cut.
  await app.inWindow("main");
  const note = await eventually(() =>
    app.driver.executeScript(`return document.querySelector('[data-part="result"] [data-part="note"]')?.innerText`),
  );
  assert.equal(note, CUT);
  t.diagnostic(`screenshot: ${await app.screenshot("long-transcript-start.png")}`);

  const list = async () => {
    const started = Date.now();
    const answer = await app.call("main", "list_takes", { folderId: null, limit: 300, search: null });
    return { rows: JSON.parse(answer.text), ms: Date.now() - started };
  };
  t.diagnostic(`list_takes with the cut take alone: ${(await list()).ms} ms`);

  // A take stored before texts were bounded: two million characters of one word.
  const now = new Date().toISOString();
  sql(
    app,
    `INSERT INTO takes (id, transcript, output, duration_ms, word_count, created_at)
     VALUES ('take-legacy', replace(hex(zeroblob(1000000)), '00', 'wo'),
             replace(hex(zeroblob(1000000)), '00', 'wo'), 4000, 1, '${now}')`,
  );
  const { rows, ms } = await list();
  t.diagnostic(`list_takes with a two-million-character take too: ${ms} ms`);
  const legacy = rows.find((take) => take.id === "take-legacy");
  assert.equal(legacy.clipped, true);
  assert.ok(legacy.output.length <= 25_000, `${legacy.output.length} characters listed`);
  assert.equal(JSON.parse((await app.call("main", "get_take", { id: "take-legacy" })).text).output.length, 2_000_000);

  await app.driver.executeScript(`document.querySelector('nav button[data-tour="dock-history"]').click()`);
  const shown = await eventually(() =>
    app.driver.executeScript(
      `const texts = [...document.querySelectorAll('[data-take] [data-part="text"]')].map((p) => p.innerText.length);
       const note = document.querySelector('[data-take] [data-part="note"]')?.innerText;
       const more = document.querySelectorAll('[data-take] [data-part="show-more"]').length;
       return texts.length === 2 ? { texts, note, more } : null;`,
    ),
  );
  assert.ok(shown, "the history never showed both takes");
  assert.ok(shown.texts.every((n) => n <= 2_001), JSON.stringify(shown));
  assert.equal(shown.note, CUT);
  // Only the long one offers more: the cut take fits its row.
  assert.equal(shown.more, 1);
  t.diagnostic(`screenshot: ${await app.screenshot("long-transcript-history.png")}`);

  // More of the long one, then back to its start alone.
  const legacyRow = '[data-take="take-legacy"]';
  const legacyShown = () =>
    app.driver.executeScript(
      `const row = document.querySelector('${legacyRow}');
       return { length: row.querySelector('[data-part="text"]').innerText.length,
                less: row.querySelector('[data-part="show-less"]') !== null };`,
    );
  await app.driver.executeScript(`document.querySelector('${legacyRow} [data-part="show-more"]').click()`);
  assert.ok(
    await eventually(async () => {
      const now = await legacyShown();
      return now.length > 2_001 && now.less;
    }),
    "Show more showed more, with a Show less",
  );
  await app.driver.executeScript(`document.querySelector('${legacyRow} [data-part="show-less"]').click()`);
  assert.ok(
    await eventually(async () => {
      const now = await legacyShown();
      return now.length <= 2_001 && !now.less;
    }),
    "Show less went back to the start",
  );
  await app.driver.executeScript(
    `document.querySelector('[data-take] [data-part="note"]').scrollIntoView({ block: "center" })`,
  );
  t.diagnostic(`screenshot: ${await app.screenshot("long-transcript-history-note.png")}`);
});
