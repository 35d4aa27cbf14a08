// A provider's error answer in the real application: a long unbroken message is cut, after the
// key is masked, before it reaches the stop's answer, the status, the stored take and the log,
// and the home page and the history wrap it inside their columns; the password and the query
// values of the provider's address are masked where the server echoes them alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually, sleep, speak, sql, startDictationApp, watchStatus } from "./lib/dictation.mjs";

const HEARD = "The quick brown fox jumps over the lazy dog.";

// One run that the server refuses; resolves with the stop's answer, or null when none came
// within `limit` ms.
async function refusedRun(app, limit) {
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("Testing what the server says when it refuses.");
  await sleep(300);
  const answer = await (await app.begin("main", "stop_dictation"))(limit);
  return answer && answer.text;
}

// Where `selector`'s element lies against the box that bounds it (the nearest `bound` around it,
// or that one's parent with `parent`), and how many lines it takes, in the current window.
const fitOf = (app, selector, bound, parent = false) =>
  app.driver.executeScript(
    `const element = document.querySelector(arguments[0]);
     if (!element) return null;
     const around = element.closest(arguments[1]);
     const box = (arguments[2] ? around.parentElement : around).getBoundingClientRect();
     const rect = element.getBoundingClientRect();
     const line = parseFloat(getComputedStyle(element).lineHeight);
     return {
       inside: rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5,
       scrolls: element.scrollWidth > element.clientWidth + 1,
       pageScrolls: document.documentElement.scrollWidth > innerWidth,
       lines: Math.round(rect.height / line),
       text: element.innerText,
     };`,
    selector,
    bound,
    parent,
  );

test("a long unbroken error is cut before it is stored or shown, and shown wrapped", async (t) => {
  const { speech, app, providerId } = await startDictationApp(t, HEARD);
  const key = "sk-" + "k9".repeat(11);
  sql(app, `UPDATE providers SET api_key = '${key}' WHERE id = '${providerId}'`);
  // A megabyte with no space in it, the key standing across the place where it is cut.
  const message = "x".repeat(290) + key + "x".repeat(1_000_000);
  speech.answer(401, { error: { message } });
  // Cut after the key is masked, and marked as cut.
  const shown = `The API key was rejected (401 Unauthorized): ${"x".repeat(290)}***${"x".repeat(7)}…`;
  const statuses = await app.watchEvents("main", "quillowind://status");
  const stages = await watchStatus(app);

  const started = Date.now();
  const stopped = await refusedRun(app, 60_000);
  assert.equal(stopped, shown);
  const failed = (await statuses()).find((s) => s.stage === "error");
  assert.equal(failed?.message, shown);
  assert.ok(await eventually(() => sql(app, "SELECT error FROM takes") === shown));
  assert.ok(app.logText().includes(`dictation failed: ${shown}`));
  assert.ok(!app.logText().includes("x".repeat(301)), "the log holds the whole message");
  assert.ok(!app.logText().includes(key), "the log holds the key");

  // The home page's error line wraps inside the result column instead of running past it.
  await app.inWindow("main");
  const line = await eventually(async () => {
    const fit = await fitOf(app, '[data-part="error"] p', '[data-part="error"]', true);
    return fit?.text.startsWith(shown) && fit;
  });
  t.diagnostic(`from the stop to the error line on the page: ${Date.now() - started} ms`);
  assert.ok(line, "the error line never showed the message");
  assert.ok(line.inside && !line.scrolls && !line.pageScrolls, JSON.stringify({ ...line, text: undefined }));
  assert.ok(line.lines >= 3, `${line.lines} lines`);
  assert.ok(await eventually(async () => (await stages()).at(-1) === "idle"));
  t.diagnostic(`screenshot: ${await app.screenshot("long-error-line.png")}`);

  // The history wraps the failed take and a long unbroken text alike inside the list.
  const now = new Date().toISOString();
  sql(
    app,
    `INSERT INTO takes (id, transcript, output, duration_ms, word_count, created_at)
     VALUES ('take-long', '${"y".repeat(600)}', '${"y".repeat(600)}', 2000, 1, '${now}')`,
  );
  await app.driver.executeScript(`document.querySelector('nav button[data-tour="dock-history"]').click()`);
  for (const selector of ['[data-take="take-long"] [data-part="text"]', '[data-take]:not([data-take="take-long"]) [data-part="text"]']) {
    const fit = await eventually(() => fitOf(app, selector, "[data-take]"));
    assert.ok(fit, `${selector} never showed`);
    assert.ok(fit.inside && !fit.scrolls && !fit.pageScrolls, `${selector}: ${JSON.stringify({ ...fit, text: undefined })}`);
    assert.ok(fit.lines >= 3, `${selector}: ${fit.lines} lines`);
  }
  t.diagnostic(`screenshot: ${await app.screenshot("long-error-history.png")}`);
});

// The address's password and query values are the user's secrets, also where a server echoes
// one of them alone, away from the rest of the address.
test("a server echoing the address's password or a query value alone shows neither", async (t) => {
  const { speech, app, providerId } = await startDictationApp(t, HEARD);
  const password = "pw-" + "p4".repeat(8) + "z";
  const value = "qv-" + "q7".repeat(8) + "z";
  assert.equal(password.length, 20);
  const base = speech.baseUrl.replace("http://", `http://alice:${password}@`) + `?key=${value}&lang=en`;
  sql(app, `UPDATE providers SET base_url = '${base}' WHERE id = '${providerId}'`);
  speech.answer(401, { error: { message: `password ${password} or key ${value} refused` } });
  const shown = "The API key was rejected (401 Unauthorized): password *** or key *** refused";
  const statuses = await app.watchEvents("main", "quillowind://status");

  assert.equal(await refusedRun(app, 30_000), shown);
  assert.ok(await eventually(() => sql(app, "SELECT error FROM takes") === shown), sql(app, "SELECT error FROM takes"));
  assert.equal((await statuses()).find((s) => s.stage === "error")?.message, shown);
  assert.ok(app.logText().includes(`dictation failed: ${shown}`));
  await app.inWindow("main");
  const onPage = () => app.driver.executeScript("return document.body.innerText");
  assert.ok(await eventually(async () => (await onPage()).includes(shown)), await onPage());
  for (const secret of [password, value]) {
    assert.ok(!app.logText().includes(secret), `the log holds ${secret}`);
    assert.ok(!JSON.stringify(await statuses()).includes(secret), `the page received ${secret}`);
    assert.ok(!(await onPage()).includes(secret), `the page shows ${secret}`);
  }
});
