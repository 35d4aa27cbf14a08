// The usage calendar in the real application, over 14 months of seeded usage: the month's
// figures and the heat map, a day's takes, the share card saved as a real 1,080 × 1,440 PNG and
// copied as image/png, and a shorter history that asks first and then removes the old takes. The
// card is looked at in English and, in the dark theme, in Chinese; screenshots and the saved cards
// go to the artifacts folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { startApp, eventually } from "./lib/harness.mjs";
import { sql } from "./lib/dictation.mjs";
import { decodePng, pixelsUnlike } from "./lib/png.mjs";

const DAYS = 426; // 14 months of days back from today
const INK = [0x15, 0x11, 0x0d];
const PAPER = [0xf3, 0xf0, 0xe3];

const artifacts = () => {
  const dir =
    process.env.QW_ARTIFACTS || join(tmpdir(), "quillowind-e2e-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
};

// Usage on two days of every three for 14 months, each day's words different; three takes
// yesterday and four 40 days ago (two with recordings), with their usage.
function seed(app) {
  sql(
    app,
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${DAYS})
     INSERT INTO usage (id, created_at, words, duration_ms)
     SELECT printf('u-%d', i), strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', 'start of day', printf('-%d days', i), '+9 hours'),
            (i * 37) % 2000 + 1, ((i * 37) % 2000 + 1) * 600
     FROM n WHERE i % 3 != 1;
     INSERT INTO takes (id, transcript, output, duration_ms, word_count, created_at) VALUES
       ('y-1', 'Yesterday first.', 'Yesterday first.', 2000, 2,
        strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', 'localtime', 'start of day', '-1 days', '+10 hours', 'utc')),
       ('y-2', 'Yesterday second.', 'Yesterday second.', 2000, 2,
        strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', 'localtime', 'start of day', '-1 days', '+11 hours', 'utc')),
       ('y-3', 'Yesterday third.', 'Yesterday third.', 2000, 2,
        strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', 'localtime', 'start of day', '-1 days', '+12 hours', 'utc'));
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4)
     INSERT INTO takes (id, transcript, output, duration_ms, word_count, created_at)
     SELECT printf('old-%d', i), 'An old take.', 'An old take.', 1000, 3,
            strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-40 days', printf('+%d minutes', i))
     FROM n;`,
  );
}

// Clicks the enabled button reading `text`, brought to the middle of its column first: the
// floating dock covers the column's lower edge.
async function clickButton(app, text) {
  const button = await eventually(() =>
    app.driver.executeScript(
      `const button = [...document.querySelectorAll("button")]
         .find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;
       button?.scrollIntoView({ block: "center" });
       return button;`,
      text,
    ),
  );
  await button.click();
}

async function openCalendar(app, calendarLabel) {
  await app.inWindow("main");
  await eventually(() =>
    app.driver.executeScript(
      `return !!document.querySelector('nav button[data-tour="dock-history"]')`,
    ),
  );
  await app.driver.executeScript(
    `document.querySelector('nav button[data-tour="dock-history"]').click()`,
  );
  await clickButton(app, calendarLabel);
  await eventually(() =>
    app.driver.executeScript(
      `return !!document.querySelector('[data-part="month-card"]')`,
    ),
  );
}

const CALENDAR_STATE = `return {
  words: document.querySelector('[data-part="month-words"]')?.textContent ?? null,
  figures: [...document.querySelectorAll('[data-part="figure"]')].map((f) => f.textContent),
  cells: document.querySelector('[data-part="heatmap"]')?.children.length ?? 0,
  levels: Object.fromEntries([...document.querySelectorAll('[data-part="heatmap"] [data-day]')]
    .map((cell) => [cell.dataset.day, Number(cell.dataset.level)])),
  total: document.querySelector('[data-part="year-total"]')?.textContent ?? null,
  chosen: [...document.querySelectorAll('[data-part="chosen-day"] [data-part="text"]')].map((p) => p.textContent),
  note: document.querySelector('[data-part="day-note"]')?.textContent ?? null,
};`;
const calendarState = (app) => app.driver.executeScript(CALENDAR_STATE);

const thisMonth = (app) =>
  sql(app, "SELECT strftime('%Y-%m', 'now', 'localtime')");
const level = (words) => [1, 300, 900, 1800].filter((t) => words >= t).length;

// Opens the share dialog, waits for the drawn card, saves it and reads the saved file back.
async function shareAndSave(app, labels, file) {
  await clickButton(app, labels.share);
  // The preview shows the picture itself, which the page's policy lets it load.
  const previewWidth = await eventually(() =>
    app.driver.executeScript(
      `const img = document.querySelector('[data-part="card-preview"] img');
       return img && img.complete ? img.naturalWidth : 0;`,
    ),
  );
  assert.equal(previewWidth, 1080);
  await clickButton(app, labels.save);
  // The toast comes once the command answered, that is after the file was written whole.
  await eventually(() =>
    app.driver.executeScript(
      `return document.body.textContent.includes(arguments[0])`,
      labels.saved,
    ),
  );
  const path = join(app.home, "Downloads", file);
  assert.ok(existsSync(path), path);
  return path;
}

function checkCard(path) {
  const png = decodePng(readFileSync(path));
  assert.equal(png.width, 1080);
  assert.equal(png.height, 1440);
  // The band is ink with paper-coloured words on it; the grid and the footer are paper with
  // cells, numbers, bars, the icon and the QR code on them.
  assert.ok(
    pixelsUnlike(png, [0, 0, 1080, 470], INK) > 5000,
    "words on the band",
  );
  assert.ok(
    pixelsUnlike(png, [76, 651, 1004, 1155], PAPER, 4) > 20000,
    "cells in the grid",
  );
  assert.ok(
    pixelsUnlike(png, [76, 1219, 1004, 1380], PAPER) > 5000,
    "the footer's icon, name and code",
  );
  assert.deepEqual(png.pixel(1070, 1430).slice(0, 3), PAPER);
}

test("the calendar over 14 months of usage, its share card and a shorter history", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  seed(app);

  await t.test(
    "shows the month's figures and the year's heat map",
    async () => {
      await openCalendar(app, "Calendar");
      const month = thisMonth(app);
      const [words, audio, dictations] = sql(
        app,
        `SELECT SUM(words) || '|' || SUM(duration_ms) || '|' || COUNT(*) FROM usage
       WHERE strftime('%Y-%m', created_at, 'localtime') = '${month}'`,
      )
        .split("|")
        .map(Number);
      const state = await eventually(async () => {
        const s = await calendarState(app);
        return s.words === words.toLocaleString("en") && s;
      });
      const minutes = Math.ceil(audio / 60_000);
      const spoken =
        minutes >= 60
          ? `${Math.floor(minutes / 60)} h ${minutes % 60} min`
          : `${minutes} min`;
      assert.equal(state.figures[0], `${spoken}spent speaking`);
      assert.ok(
        state.figures.includes(`${dictations.toLocaleString("en")}dictations`),
        state.figures.join(" / "),
      );
      assert.equal(state.cells, 371);
      const yesterday = sql(app, "SELECT date('now', 'localtime', '-1 days')");
      const yesterdayWords = Number(
        sql(
          app,
          `SELECT COALESCE(SUM(words), 0) FROM usage WHERE date(created_at, 'localtime') = '${yesterday}'`,
        ),
      );
      assert.equal(state.levels[yesterday], level(yesterdayWords));
      const shownDays = Object.keys(state.levels).length;
      assert.ok(
        shownDays > 358 && shownDays <= 371,
        `${shownDays} days in the heat map`,
      );
      t.diagnostic(`calendar: ${await app.screenshot("calendar-en.png")}`);
    },
  );

  await t.test("picking a day lists its takes", async () => {
    const yesterday = sql(app, "SELECT date('now', 'localtime', '-1 days')");
    if (!yesterday.startsWith(thisMonth(app))) {
      await app.driver
        .findElement(By.css('button[aria-label="Previous month"]'))
        .click();
    }
    const day = await eventually(() =>
      app.driver.findElement(
        By.css(`[data-part="month-grid"] button[data-day="${yesterday}"]`),
      ),
    );
    // Some days of some months sit at the window's foot, under the floating dock, where
    // WebDriver's own scrolling leaves them: the user scrolls such a day up before picking it.
    await app.driver.executeScript(
      `arguments[0].scrollIntoView({ block: "center" })`,
      day,
    );
    await day.click();
    const state = await eventually(async () => {
      const s = await calendarState(app);
      return s.chosen.length === 3 && s;
    });
    assert.deepEqual(state.chosen, [
      "Yesterday third.",
      "Yesterday second.",
      "Yesterday first.",
    ]);
    await app.driver.executeScript(
      `document.querySelector('[data-part="chosen-day"]').scrollIntoView({ block: "center" })`,
    );
    t.diagnostic(
      `a chosen day: ${await app.screenshot("calendar-day-en.png")}`,
    );
    await clickButton(app, "Today");
  });

  await t.test(
    "Save writes the card as a 1,080 × 1,440 PNG into Downloads, Copy puts image/png on the clipboard",
    async () => {
      const path = await shareAndSave(
        app,
        { share: "Share", save: "Save image", saved: "Saved to Downloads" },
        `Quillowind-${thisMonth(app)}.png`,
      );
      checkCard(path);
      copyFileSync(path, join(artifacts(), "card-en.png"));
      t.diagnostic(`share dialog: ${await app.screenshot("share-en.png")}`);

      await clickButton(app, "Copy image");
      const targets = await eventually(() => {
        try {
          return execFileSync(
            "xclip",
            ["-selection", "clipboard", "-t", "TARGETS", "-o"],
            {
              encoding: "utf8",
              timeout: 5000,
              stdio: ["ignore", "pipe", "ignore"],
            },
          ).includes("image/png");
        } catch {
          return false;
        }
      });
      assert.ok(targets, "image/png is on the clipboard");
      const pasted = execFileSync(
        "xclip",
        ["-selection", "clipboard", "-t", "image/png", "-o"],
        { timeout: 5000 },
      );
      const copied = decodePng(pasted);
      assert.deepEqual([copied.width, copied.height], [1080, 1440]);
      await app.driver.executeScript(
        `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`,
      );
    },
  );

  await t.test(
    "a shorter history shows what it deletes, asks, and removes the old takes",
    async () => {
      await app.driver.executeScript(
        `document.querySelector('nav button[data-tour="dock-settings"]').click()`,
      );
      const select = await eventually(() =>
        app.driver.executeScript(
          `return [...document.querySelectorAll('[role="group"]')]
           .find((row) => document.getElementById(row.getAttribute("aria-labelledby"))?.textContent === "History")
           ?.querySelector('[role="combobox"]') ?? null;`,
        ),
      );
      await select.click();
      const option = await eventually(async () => {
        for (const candidate of await app.driver.findElements(
          By.css('[role="option"]'),
        )) {
          if ((await candidate.getText()) === "7 days") return candidate;
        }
        return null;
      });
      await option.click();
      const alert = await eventually(() =>
        app.driver.findElement(By.css('[role="alertdialog"]')),
      );
      assert.match(
        await alert.getText(),
        /4 entries will be deleted now\. This cannot be undone\./,
      );
      assert.equal(sql(app, "SELECT COUNT(*) FROM takes"), "7");
      t.diagnostic(
        `retention question: ${await app.screenshot("retention-en.png")}`,
      );
      await clickButton(app, "Delete");
      assert.ok(
        await eventually(() => sql(app, "SELECT COUNT(*) FROM takes") === "3"),
      );
      assert.equal(
        sql(app, "SELECT COUNT(*) FROM takes WHERE id LIKE 'old-%'"),
        "0",
      );
      const stored = JSON.parse(
        sql(app, "SELECT value FROM settings WHERE key = 'app'"),
      );
      assert.deepEqual(
        [stored.historyRetention, stored.recordingRetention],
        ["week", "week"],
      );
      // The usage rows stay: the calendar still counts what was said.
      assert.ok(Number(sql(app, "SELECT COUNT(*) FROM usage")) > 250);
    },
  );
});

test("the calendar and its card in Chinese, in the dark theme", async (t) => {
  const app = await startApp({ LANGUAGE: "zh_CN:en_US", LANG: "zh_CN.UTF-8" });
  t.after(() => app.quit());
  seed(app);
  await openCalendar(app, "日历");
  const settings = JSON.parse((await app.call("main", "get_settings")).text);
  await app.call("main", "save_settings", { value: { ...settings, theme: "dark" } });
  await eventually(() =>
    app.driver.executeScript(`return document.documentElement.classList.contains("dark")`),
  );
  const state = await eventually(async () => {
    const s = await calendarState(app);
    return s.total?.startsWith("共 ") && s.words !== "0" && s;
  });
  assert.match(state.figures.at(-1), /^\d+ 天连续使用$/);
  t.diagnostic(`calendar: ${await app.screenshot("calendar-zh.png")}`);
  const path = await shareAndSave(
    app,
    { share: "分享", save: "保存图片", saved: "已保存到“下载”文件夹" },
    `澜笺-${thisMonth(app)}.png`,
  );
  checkCard(path);
  copyFileSync(path, join(artifacts(), "card-zh.png"));
  // The card's top band is nearly the dark dialog's colour: a one-pixel ring keeps the
  // picture's edge in sight.
  const edge = await app.driver.executeScript(
    `return getComputedStyle(document.querySelector('[data-part="card-preview"]')).boxShadow;`,
  );
  assert.match(edge, /0px 0px 0px 1px/);
  t.diagnostic(`share dialog: ${await app.screenshot("share-zh-dark.png")}`);
});

// Picks the item named `name` of the menu that is open.
async function chooseMenuItem(app, name) {
  const item = await eventually(async () => {
    for (const candidate of await app.driver.findElements(
      By.css('[role="menuitem"]'),
    )) {
      if ((await candidate.getText()).trim() === name) return candidate;
    }
    return null;
  });
  await item.click();
}

test("deleting the selected category from the calendar", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  // Two takes of today in Errands, one in no category.
  sql(
    app,
    `INSERT INTO folders (id, parent_id, name, position, created_at, updated_at) VALUES
       ('f-errands', NULL, 'Errands', 0, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
     INSERT INTO takes (id, folder_id, transcript, output, duration_ms, word_count, created_at) VALUES
       ('e-1', 'f-errands', 'Buy stamps.', 'Buy stamps.', 2000, 2,
        strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-3 seconds')),
       ('e-2', 'f-errands', 'Return the drill.', 'Return the drill.', 2000, 3,
        strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-2 seconds')),
       ('loose', NULL, 'Water the plants.', 'Water the plants.', 2000, 3,
        strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 seconds'));`,
  );
  const row = (id) => app.driver.findElement(By.css(`[data-row="${id}"]`));
  const listState = () =>
    app.driver.executeScript(`return {
      title: document.querySelector("h1")?.textContent ?? null,
      current: [...document.querySelectorAll('[data-row][aria-current="true"]')].map((r) => r.dataset.row),
      texts: [...document.querySelectorAll('[data-take] [data-part="text"]')].map((p) => p.textContent),
    };`);

  await app.inWindow("main");
  await (
    await eventually(() =>
      app.driver.findElement(By.css('nav button[data-tour="dock-history"]')),
    )
  ).click();
  await clickButton(app, "List");
  await (
    await eventually(() => row("f-errands"))
  )
    .findElement(By.css("button"))
    .click();
  await eventually(async () => (await listState()).title === "Errands");

  await clickButton(app, "Calendar");
  await eventually(async () => (await calendarState(app)).chosen.length === 3);
  const errands = await row("f-errands");
  await app.driver.actions().move({ origin: errands }).perform();
  await errands
    .findElement(By.css('button[aria-label="Errands actions"]'))
    .click();
  await chooseMenuItem(app, "Delete");
  const dialog = await eventually(() =>
    app.driver.findElement(By.css('[role="alertdialog"]')),
  );
  await dialog
    .findElement(By.xpath(".//button[normalize-space()='Delete all']"))
    .click();
  await eventually(() => sql(app, "SELECT COUNT(*) FROM folders") === "0");
  assert.equal(sql(app, "SELECT group_concat(id) FROM takes"), "loose");

  // The chosen day drops the takes that went with the category.
  const calendar = await eventually(async () => {
    const s = await calendarState(app);
    return s.chosen.length === 1 && s;
  });
  assert.deepEqual(calendar.chosen, ["Water the plants."]);
  await app.driver.executeScript(
    `document.querySelector('[data-part="chosen-day"]').scrollIntoView({ block: "center" })`,
  );
  t.diagnostic(
    `calendar after the delete: ${await app.screenshot("calendar-category-deleted.png")}`,
  );

  // Back in the list, All is selected and lists what is left.
  await clickButton(app, "List");
  const list = await eventually(async () => {
    const s = await listState();
    return s.texts.length > 0 && s;
  });
  assert.deepEqual(list, {
    title: "All",
    current: ["all"],
    texts: ["Water the plants."],
  });
  t.diagnostic(
    `list after the delete: ${await app.screenshot("list-category-deleted.png")}`,
  );
});
