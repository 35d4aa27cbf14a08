// The history in the real application, over a seeded database of 10,000 takes in nested
// categories: it opens and scrolls, search finds a take, an edit keeps the original, a take
// dragged onto a category moves there, a category with takes goes only after the question, and
// a recording plays through the private audio server. How long the list takes to appear, and a
// search to answer, is written out as figures; they are not checked. A small history in Chinese
// shows a Chinese category name in a take's meta line and the tooltip of Transcribe again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { startApp, eventually } from "./lib/harness.mjs";
import { recordingsOf, sql } from "./lib/dictation.mjs";
import { wav16k } from "./lib/files.mjs";
import { assertSeparatorsReadable } from "./lib/separators.mjs";

const TAKES = 10_000;

// Work ⊃ Projects ⊃ Alpha, and Home ⊃ Archive.
const FOLDERS = [
  ["f-work", null, "Work", 0],
  ["f-home", null, "Home", 1],
  ["f-projects", "f-work", "Projects", 0],
  ["f-alpha", "f-projects", "Alpha", 0],
  ["f-archive", "f-home", "Archive", 0],
];

// A second and a half of a 440 Hz tone.
function toneWav() {
  const rate = 16_000;
  return wav16k(
    Array.from({ length: rate * 1.5 }, (_, i) =>
      Math.round(16_000 * Math.sin((2 * Math.PI * 440 * i) / rate)),
    ),
  );
}

// The categories, 10,000 ordinary takes spread over them (one every seven minutes back from
// now), a take to search for and a take with a recording, the two newest.
function seed(app) {
  const folders = FOLDERS.map(
    ([id, parent, name, position]) =>
      `('${id}', ${parent ? `'${parent}'` : "NULL"}, '${name}', ${position}, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')`,
  ).join(", ");
  sql(
    app,
    `INSERT INTO folders (id, parent_id, name, position, created_at, updated_at) VALUES ${folders};
     WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ${TAKES + 1})
     INSERT INTO takes (id, folder_id, transcript, output, duration_ms, word_count, created_at)
     SELECT printf('take-%05d', i),
            CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN 'f-work' WHEN 2 THEN 'f-projects'
                       WHEN 3 THEN 'f-alpha' ELSE 'f-home' END,
            printf('Note number %d about the weekly planning and the budget.', i),
            printf('Note number %d about the weekly planning and the budget.', i),
            4000 + i % 50000, 10,
            strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', printf('-%d minutes', i * 7))
     FROM n;
     INSERT INTO takes (id, transcript, output, duration_ms, word_count, created_at) VALUES
       ('take-needle', 'Call the lighthouse keeper about the invoice.',
        'Call the lighthouse keeper about the invoice.', 3000, 7,
        strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-2 seconds'));
     INSERT INTO takes (id, transcript, output, duration_ms, word_count, audio_file, created_at) VALUES
       ('take-audio', 'A take you can listen to.', 'A take you can listen to.', 1500, 6,
        'take-audio.wav', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 seconds'));`,
  );
  writeFileSync(join(recordingsOf(app), "take-audio.wav"), toneWav(), { mode: 0o600 });
}

const take = (app, id) => app.driver.findElement(By.css(`[data-take="${id}"]`));
const row = (app, id) => app.driver.findElement(By.css(`[data-row="${id}"]`));
const count = (app, query) => Number(sql(app, query));

// What the list shows: the title, the takes drawn and their texts.
const LIST_STATE = `return {
  title: document.querySelector("h1")?.textContent ?? null,
  drawn: document.querySelectorAll("[data-take]").length,
  texts: [...document.querySelectorAll('[data-part="text"]')].map((p) => p.textContent),
  days: [...document.querySelectorAll('[data-part="day"] h2')].map((h) => h.textContent),
};`;
const listState = (app) => app.driver.executeScript(LIST_STATE);

// Opens the history from the dock; resolves with the milliseconds from the click to the first
// take drawn and painted.
function openHistoryTimed(app) {
  return app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const start = performance.now();
    document.querySelector('nav button[data-tour="dock-history"]').click();
    const poll = () => document.querySelector("[data-take]")
      ? requestAnimationFrame(() => done(performance.now() - start))
      : requestAnimationFrame(poll);
    poll();`);
}

// Picks the first item named `name` of the menu that is open.
async function chooseMenuItem(app, name) {
  const item = await eventually(async () => {
    for (const candidate of await app.driver.findElements(By.css('[role="menuitem"]'))) {
      if ((await candidate.getText()).trim() === name) return candidate;
    }
    return null;
  });
  await item.click();
}

// The loudest sample heard on the virtual speaker while `during` runs and a moment after.
async function loudestOnSpeaker(during, ms = 2500) {
  const recorder = spawn(
    "parec",
    ["-d", "vspeaker.monitor", "--raw", "--format=s16le", "--rate=16000", "--channels=1"],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  const chunks = [];
  recorder.stdout.on("data", (chunk) => chunks.push(chunk));
  await new Promise((r) => setTimeout(r, 300));
  await during();
  await new Promise((r) => setTimeout(r, ms));
  recorder.kill();
  await new Promise((r) => recorder.on("close", r));
  const pcm = Buffer.concat(chunks);
  let loudest = 0;
  for (let i = 0; i + 1 < pcm.length; i += 2)
    loudest = Math.max(loudest, Math.abs(pcm.readInt16LE(i)));
  return loudest;
}

test("the history over 10,000 takes in nested categories", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  seed(app);
  assert.equal(count(app, "SELECT COUNT(*) FROM takes"), TAKES + 2);

  await t.test("opens on the newest takes, by day, and scrolls into older ones", async () => {
    await app.inWindow("main");
    await eventually(() =>
      app.driver.executeScript(
        `return !!document.querySelector('nav button[data-tour="dock-history"]')`,
      ),
    );
    const firstPaint = await openHistoryTimed(app);
    // The second visit starts from what the first loaded; the difference is the engine's own
    // first layout and paint of the list.
    await app.driver.executeScript(
      `document.querySelector('nav button[data-tour="dock-start"]').click()`,
    );
    await eventually(() =>
      app.driver.executeScript(`return !document.querySelector("[data-take]")`),
    );
    const revisit = await openHistoryTimed(app);
    t.diagnostic(
      `history first paint: ${Math.round(firstPaint)} ms, on a second visit ${Math.round(revisit)} ms`,
    );

    const state = await listState(app);
    assert.equal(state.title, "All");
    assert.deepEqual(state.texts.slice(0, 2), [
      "A take you can listen to.",
      "Call the lighthouse keeper about the invoice.",
    ]);
    assert.equal(state.days[0], "Today");
    // Only the first part of the 300 loaded takes is drawn.
    assert.ok(state.drawn < 300, `${state.drawn} takes drawn at first`);
    t.diagnostic(`list: ${await app.screenshot("history-list.png")}`);

    // Scrolling to the end draws the rest and then asks for older takes.
    const older = await eventually(
      async () => {
        const s = await app.driver
          .executeScript(`const column = document.querySelector("[data-scroller]");
          column.scrollTop = column.scrollHeight;
          return document.querySelectorAll("[data-take]").length;`);
        return s > 300 && s;
      },
      { tries: 200, delay: 100 },
    );
    assert.ok(older > 300, `${older} takes drawn after scrolling`);
  });

  await t.test("search finds a take in every category", async () => {
    const field = await app.driver.findElement(
      By.css('input[aria-label="Search everything you have said"]'),
    );
    const typed = Date.now();
    await field.sendKeys("lighthouse");
    const found = await eventually(async () => {
      const s = await listState(app);
      return s.title === "Search" && s.texts.length === 1 && s;
    });
    t.diagnostic(
      `search result shown: ${Date.now() - typed} ms after typing (200 ms of it the typing delay)`,
    );
    assert.deepEqual(found.texts, ["Call the lighthouse keeper about the invoice."]);
  });

  await t.test("an edit is saved and the original is kept", async () => {
    const item = await take(app, "take-needle");
    await app.driver.actions().move({ origin: item }).perform();
    await item.findElement(By.css('button[aria-label="More actions"]')).click();
    await chooseMenuItem(app, "Edit");
    // The editor has the focus: the keys go to it as they come.
    await eventually(
      async () => (await app.driver.switchTo().activeElement().getTagName()) === "textarea",
    );
    await app.driver
      .actions()
      .keyDown(Key.CONTROL)
      .sendKeys("a")
      .keyUp(Key.CONTROL)
      .sendKeys("Call the lighthouse keeper about the May invoice.")
      .keyDown(Key.CONTROL)
      .sendKeys(Key.ENTER)
      .keyUp(Key.CONTROL)
      .perform();

    const edited = await eventually(() =>
      take(app, "take-needle").then((e) => e.findElement(By.css('[data-part="edited"]'))),
    );
    assert.equal(await edited.getText(), "· edited");
    await assertSeparatorsReadable(app.driver, await edited.findElement(By.xpath("..")), "the meta line");
    assert.equal(
      sql(app, "SELECT output || '|' || transcript FROM takes WHERE id = 'take-needle'"),
      "Call the lighthouse keeper about the May invoice.|Call the lighthouse keeper about the invoice.",
    );
    await edited.click();
    const original = await (
      await take(app, "take-needle")
    ).findElement(By.css('[data-part="original"]'));
    assert.match(
      await original.getText(),
      /as heard[\s\S]*Call the lighthouse keeper about the invoice\./,
    );
    t.diagnostic(`edited: ${await app.screenshot("history-edited.png")}`);
  });

  await t.test("a take dragged onto a category moves there", async () => {
    const field = await app.driver.findElement(
      By.css('input[aria-label="Search everything you have said"]'),
    );
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await eventually(async () => (await listState(app)).title === "All");
    const item = await take(app, "take-needle");
    await app.driver.actions().move({ origin: item }).perform();
    const handle = await item.findElement(By.css('[data-part="drag-handle"]'));
    const target = await row(app, "f-home");
    await app.driver.executeScript(`window.__dragEvents = [];
      for (const name of ["dragstart", "drop"]) {
        document.addEventListener(name, (e) => window.__dragEvents.push(e.type), true);
      }`);
    // WebKitGTK's driver starts the page's drag: the press and the first moves reach the page
    // and it answers with dragstart. From there GTK's drag session follows the X server's
    // pointer alone, which carries the take to the category and lets go there.
    await app.driver
      .actions()
      .move({ origin: handle })
      .press()
      .move({ origin: handle, x: 10, y: 10, duration: 100 })
      .move({ origin: target, duration: 300 })
      .release()
      .perform();
    assert.deepEqual(await app.driver.executeScript("return window.__dragEvents"), ["dragstart"]);
    await app.pointerDrag(handle, target);
    await eventually(
      () => sql(app, "SELECT folder_id FROM takes WHERE id = 'take-needle'") === "f-home",
      { tries: 60, delay: 100 },
    );
  });

  await t.test("the sidebar shows the nested categories", async () => {
    // Selecting a nested category opens its ancestors and titles the list with the path.
    await app.driver.executeScript(
      `document.querySelector('[data-row="f-work"] button[aria-label="Expand Work"]').click()`,
    );
    await eventually(() => row(app, "f-projects"));
    await (await row(app, "f-projects")).findElement(By.css("button")).click();
    await (
      await eventually(() =>
        row(app, "f-projects").then((r) =>
          r.findElement(By.css('button[aria-label="Expand Projects"]')),
        ),
      )
    ).click();
    await (await eventually(() => row(app, "f-alpha"))).findElement(By.css("button")).click();
    const state = await eventually(async () => {
      const s = await listState(app);
      return s.title === "Work›Projects›Alpha" && s;
    });
    assert.ok(state.drawn > 0);
    t.diagnostic(`sidebar: ${await app.screenshot("history-sidebar.png")}`);
  });

  await t.test("a category with takes goes only after the question", async () => {
    const inside = count(
      app,
      "SELECT COUNT(*) FROM takes WHERE folder_id IN ('f-work', 'f-projects', 'f-alpha')",
    );
    assert.ok(inside > 5000, `${inside} takes in Work`);
    const work = await row(app, "f-work");
    await app.driver.actions().move({ origin: work }).perform();
    await work.findElement(By.css('button[aria-label="Work actions"]')).click();
    await chooseMenuItem(app, "Delete");
    const dialog = await eventually(() => app.driver.findElement(By.css('[role="alertdialog"]')));
    const question = await dialog.getText();
    assert.match(question, /Delete “Work” and everything inside\?/);
    assert.match(question, /takes and 2 categories inside/);
    t.diagnostic(`question: ${await app.screenshot("history-delete-question.png")}`);
    assert.equal(
      count(app, "SELECT COUNT(*) FROM folders WHERE id = 'f-work'"),
      1,
      "nothing goes before the answer",
    );

    await dialog.findElement(By.xpath(".//button[normalize-space()='Delete all']")).click();
    await eventually(
      () =>
        count(
          app,
          "SELECT COUNT(*) FROM folders WHERE id IN ('f-work', 'f-projects', 'f-alpha')",
        ) === 0,
    );
    assert.equal(count(app, "SELECT COUNT(*) FROM takes"), TAKES + 2 - inside);
    // The selection was inside: the list goes back to every take.
    await eventually(async () => (await listState(app)).title === "All");
  });

  await t.test("a recording plays through the audio server", async () => {
    // The title turns to "All" with the selection; the takes follow with the reload's answer.
    const item = await eventually(() => take(app, "take-audio"));
    await app.driver.actions().move({ origin: item }).perform();
    const play = await item.findElement(By.css('button[aria-label="Play recording"]'));
    let label = null;
    const loudest = await loudestOnSpeaker(async () => {
      await play.click();
      label = await eventually(async () => {
        const now = await play.getAttribute("aria-label");
        return now === "Pause recording" && now;
      });
    });
    assert.equal(label, "Pause recording");
    assert.ok(loudest > 4000, `the loudest sample heard was ${loudest}`);
    // The tone ends and the button is back on play.
    await eventually(async () => (await play.getAttribute("aria-label")) === "Play recording");
  });
});

// A small history in Chinese: a take filed in a category with a Chinese name, and a failed take
// that kept its recording.
test("a Chinese category in the meta line and the Transcribe again tooltip", async (t) => {
  const app = await startApp({ LANGUAGE: "zh_CN:en_US", LANG: "zh_CN.UTF-8" });
  t.after(() => app.quit());
  sql(
    app,
    `INSERT INTO folders (id, parent_id, name, position, created_at, updated_at) VALUES
       ('f-notes', NULL, '工作笔记', 0, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
     INSERT INTO takes (id, folder_id, transcript, output, duration_ms, word_count, created_at) VALUES
       ('take-filed', 'f-notes', '下周一上午开会，讨论第三季度的预算。', '下周一上午开会，讨论第三季度的预算。',
        4200, 17, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-2 seconds'));
     INSERT INTO takes (id, transcript, output, duration_ms, word_count, status, error, audio_file,
                        created_at) VALUES
       ('take-failed', '', '', 1500, 0, 'error', '语音服务没有响应，请稍后重试。', 'take-failed.wav',
        strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 seconds'));`,
  );
  writeFileSync(join(recordingsOf(app), "take-failed.wav"), toneWav(), { mode: 0o600 });
  await app.inWindow("main");
  await eventually(() =>
    app.driver.executeScript(`const dock = document.querySelector('nav button[data-tour="dock-history"]');
      dock?.click();
      return !!dock && !!document.querySelector('[data-take="take-filed"]');`),
  );

  // The category's name is drawn by the bundled Chinese face, as the Chinese around it is,
  // not by whatever face the system has.
  const meta = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => {
      const meta = document.querySelector('[data-take="take-filed"] [data-part="meta"]');
      const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Noto Sans SC Variable");
      done({
        text: meta.textContent,
        families: getComputedStyle(meta).fontFamily.split(",").map((f) => f.trim().replace(/"/g, "")),
        loaded: faces.filter((f) => f.status === "loaded").length,
      });
    });`);
  assert.match(meta.text, /^\d\d:\d\d · 0:04 · 工作笔记$/);
  assert.deepEqual(meta.families.slice(0, 2), ["IBM Plex Mono", "Noto Sans SC Variable"]);
  assert.ok(meta.loaded > 0, "the bundled Chinese face drew the page's Chinese");

  // Transcribe again is labelled by the page's own tooltip; the browser's has nothing to show.
  const failed = await take(app, "take-failed");
  const again = await eventually(async () => {
    for (const button of await failed.findElements(By.css("button"))) {
      if ((await button.getText()) === "重新识别") return button;
    }
    return null;
  });
  assert.equal(await app.driver.executeScript(`return arguments[0].hasAttribute("title")`, again), false);
  await app.driver.actions().move({ origin: again }).perform();
  const tip = await eventually(() =>
    app.driver.executeScript(`return document.querySelector('[role="tooltip"]')?.textContent ?? null;`),
  );
  assert.equal(tip, "重新识别");
  t.diagnostic(`tooltip and meta line: ${await app.screenshot("history-zh-retranscribe-tooltip.png")}`);
});
