// The settings page in the real application: the language and the theme change the page at
// once and the window title and the tray after the save; the service dialog points dictation
// at a speech server on this computer, checks it and makes it the default.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { eventually, startApp } from "./lib/harness.mjs";
import { assertSeparatorsReadable } from "./lib/separators.mjs";
import { choose } from "./lib/settings.mjs";
import { speak, sql, startSpeechServer } from "./lib/dictation.mjs";
import { embeddedIcon, iconTitle, startTrayer } from "./lib/tray.mjs";

const HEARD = "Sent where the settings said.";

// The page's own view of itself: heading, theme, and the service row's hint.
const PAGE_STATE = `return {
  heading: document.querySelector("h1")?.textContent ?? null,
  dark: document.documentElement.classList.contains("dark"),
  lang: document.documentElement.lang,
  dialog: document.querySelector('[role="dialog"]') !== null,
  check: document.querySelector("[data-check]")?.textContent ?? null,
  checkState: document.querySelector("[data-check]")?.dataset.check ?? null,
  hint: document.querySelector('[data-part="provider-hint"]')?.textContent ?? null,
  focus: document.activeElement?.getAttribute("role") ?? null,
};`;

async function pageState(app) {
  await app.inWindow("main");
  return app.driver.executeScript(PAGE_STATE);
}

async function fieldLabelled(app, label) {
  return app.driver.executeScript(
    `const label = [...document.querySelectorAll('[role="dialog"] label')].find((l) => l.textContent === arguments[0]);
     return label ? document.getElementById(label.htmlFor) : null;`,
    label,
  );
}

async function buttonNamed(app, name) {
  return eventually(async () => {
    for (const button of await app.driver.findElements(By.css("button"))) {
      if ((await button.getText()) === name) return button;
    }
    return null;
  });
}

function mainTitle(app) {
  return app.xWindows().find((w) => w.mapped && w.title !== "")?.title ?? null;
}

test("the settings page drives the language, the theme and the speech service", async (t) => {
  const speech = await startSpeechServer(HEARD);
  t.after(() => speech.close());
  startTrayer(t);
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  const icon = await eventually(embeddedIcon, { tries: 200 });

  await t.test("Ctrl+3 opens the settings", async () => {
    await app.inWindow("main");
    await eventually(async () => (await app.driver.findElements(By.css("nav"))).length === 1);
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("3").keyUp(Key.CONTROL).perform();
    const state = await eventually(async () => {
      const s = await pageState(app);
      return s.heading === "Settings" && s;
    });
    assert.equal(state.dark, false);
    assert.equal(iconTitle(icon), "Quillowind — ready");
    assert.equal(mainTitle(app), "Quillowind");
    await app.screenshot("settings-light.png");
  });

  await t.test("a development build's version row and automatic updates say it does not update", async () => {
    const autoUpdates = () =>
      app.driver.executeScript(
        `const row = [...document.querySelectorAll('[role="group"]')]
           .find((r) => document.getElementById(r.getAttribute("aria-labelledby"))?.textContent === "Automatic updates");
         const toggle = row?.querySelector('[role="switch"]');
         return toggle && {
           checked: toggle.getAttribute("aria-checked"),
           disabled: toggle.disabled,
           hint: row.querySelector('[id$="hint"]')?.textContent ?? null,
         };`,
      );
    // Before any check, the switch is the stored setting's.
    assert.deepEqual(await eventually(autoUpdates), {
      checked: "true",
      disabled: false,
      hint: "Downloads and installs new versions in the background. They take effect after a restart.",
    });
    const check = await buttonNamed(app, "Check for updates");
    await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", check);
    await check.click();
    const hint = await eventually(async () => {
      const found = await app.driver.executeScript(
        `return [...document.querySelectorAll('[role="group"]')]
           .find((r) => document.getElementById(r.getAttribute("aria-labelledby"))?.textContent === "Version")
           ?.querySelector('[id$="hint"]') ?? null;`,
      );
      return found && (await found.getText()).endsWith("Development builds do not update.") && found;
    });
    assert.match(await hint.getText(), /^\d+\.\d+\.\d+ · Development builds do not update\.$/);
    await assertSeparatorsReadable(app.driver, hint, "the version row");
    // The test build is a development build: once the check says so, the switch above shows
    // off and cannot be turned, and says why, while the stored setting is left as it was.
    assert.deepEqual(await autoUpdates(), {
      checked: "false",
      disabled: true,
      hint: "Development builds do not update.",
    });
    assert.equal(JSON.parse((await app.call("main", "get_settings")).text).autoUpdate, true);
    t.diagnostic(`screenshot: ${await app.screenshot("settings-version.png")}`);
  });

  await t.test("中文 turns the page, the window title and the tray Chinese", async () => {
    await choose(app, "Language", "中文");
    const state = await eventually(async () => {
      const s = await pageState(app);
      return s.heading === "设置" && s;
    });
    assert.equal(state.lang, "zh-CN");
    await eventually(() => iconTitle(icon) === "澜笺 · 就绪", { tries: 200 });
    await eventually(() => mainTitle(app) === "澜笺", { tries: 200 });
    const stored = JSON.parse(sql(app, "SELECT value FROM settings WHERE key = 'app'"));
    assert.equal(stored.language, "zh");
  });

  await t.test("the dark theme applies at once and is stored", async () => {
    await choose(app, "外观", "深色");
    assert.equal((await pageState(app)).dark, true);
    await eventually(
      () => JSON.parse(sql(app, "SELECT value FROM settings WHERE key = 'app'")).theme === "dark",
    );
    await app.screenshot("settings-dark-zh.png");
    await choose(app, "语言", "English");
    await eventually(async () => (await pageState(app)).heading === "Settings");
    await eventually(() => iconTitle(icon) === "Quillowind — ready", { tries: 200 });
    await app.screenshot("settings-dark.png");
  });

  await t.test("the local preset's dialog checks and saves a server on this computer", async () => {
    await choose(app, "Speech recognition", "Local Whisper");
    await eventually(async () => (await pageState(app)).dialog);
    await app.screenshot("settings-dialog.png");
    const endpoint = await eventually(() => fieldLabelled(app, "Endpoint"));
    await endpoint.sendKeys(Key.chord(Key.CONTROL, "a"));
    await endpoint.sendKeys(Key.BACK_SPACE);
    await endpoint.sendKeys(speech.baseUrl);
    assert.equal(await app.driver.executeScript("return arguments[0].value", endpoint), speech.baseUrl);

    await (await buttonNamed(app, "Check connection")).click();
    const checked = await eventually(async () => {
      const s = await pageState(app);
      return s.checkState && s;
    });
    assert.equal(checked.check, "Connected.");
    assert.equal(checked.checkState, "ok");
    assert.equal(speech.requests.length, 1);
    await app.screenshot("settings-dialog-checked.png");

    await (await buttonNamed(app, "Save")).click();
    const saved = await eventually(async () => {
      const s = await pageState(app);
      return !s.dialog && s.hint && s;
    });
    const port = new URL(speech.baseUrl).port;
    assert.equal(saved.hint, `127.0.0.1:${port} · local`);
    assert.equal(saved.focus, "combobox");
    const id = sql(app, `SELECT id FROM providers WHERE preset = 'whisper-cpp' AND base_url = '${speech.baseUrl}'`);
    assert.notEqual(id, "");
    const stored = JSON.parse(sql(app, "SELECT value FROM settings WHERE key = 'app'"));
    assert.equal(stored.defaultTranscriptionProviderId, id);
    assert.equal(stored.theme, "dark");
    await app.screenshot("settings-local-service.png");
  });

  await t.test("a dictation then goes to that server", async () => {
    const started = await app.call("main", "start_dictation");
    assert.equal(started.text, "null", started.text);
    await speak("this goes to the server that the settings chose");
    const stopped = await app.call("main", "stop_dictation");
    assert.equal(stopped.text, "null", stopped.text);
    await eventually(() => speech.requests.length === 2, { tries: 300 });
    assert.equal(speech.requests[1].url, "/v1/audio/transcriptions");
    await eventually(() => sql(app, "SELECT output FROM takes") === HEARD, { tries: 200 });
  });
});
