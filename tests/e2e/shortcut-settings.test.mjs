// The activation rows of the settings page in the real application: a shortcut recorded from
// keys pressed through XTest (a combination, and right Ctrl alone through the back end's
// listener) starts dictations from another application; the activation switched to hold
// dictates while the keys are held; a cancel key recorded there cancels.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startApp } from "./lib/harness.mjs";
import {
  eventually,
  sleep,
  speak,
  sql,
  startPasteTarget,
  startSpeechServer,
  useProvider,
  watchStatus,
} from "./lib/dictation.mjs";
import { grabbable, keys, xdotool } from "./lib/keys.mjs";
import { choose, controlOf, focusMain, openSettings } from "./lib/settings.mjs";

const HEARD = "Recorded in the settings, pressed anywhere.";
// The right Alt by its key code, which stays when a layout puts AltGr on it.
const RIGHT_ALT_DOWN = "+#108";
const RIGHT_ALT_UP = "-#108";
const stored = (app) => JSON.parse(sql(app, "SELECT value FROM settings WHERE key = 'app'"));

// What the row's shortcut field shows.
async function fieldText(app, label) {
  await app.inWindow("main");
  const field = await eventually(() => controlOf(app, label, "button"));
  return app.driver.executeScript("return arguments[0].textContent", field);
}

// Clicks the row's shortcut field, so that it listens, with the main window holding the keys.
async function capture(app, label) {
  await app.inWindow("main");
  focusMain(app);
  const field = await eventually(() => controlOf(app, label, "button"));
  await field.click();
  assert.ok(await eventually(async () => (await fieldText(app, label)) === "Press keys…"));
  // The global shortcuts are off while the field listens.
  assert.ok(await eventually(() => grabbable("CS", "F6")));
}

// The application on its settings page and the local speech server it transcribes through (which
// hears HEARD), with a toggled Ctrl+Alt+Space stored and registered.
async function settingsWithSpeech(t) {
  const speech = await startSpeechServer(HEARD);
  t.after(() => speech.close());
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  useProvider(app, speech.baseUrl, { mainShortcut: "Control+Alt+Space", activation: "toggle" });
  assert.equal((await app.call("main", "resume_shortcuts")).text, "null");
  // The page read its settings before the test wrote them: reload it to show what is stored.
  await app.inWindow("main");
  await app.driver.navigate().refresh();
  await openSettings(app);
  return { app, speech };
}

test("the activation rows record keys that then dictate from anywhere", async (t) => {
  const { app, speech } = await settingsWithSpeech(t);
  const stages = await watchStatus(app);
  const stage = async () => (await stages()).at(-1);
  const target = await startPasteTarget("Paste target");
  t.after(() => target.close());

  await t.test("right Ctrl alone is heard by the back end's listener", async () => {
    await capture(app, "Shortcut");
    keys("=Control_R");
    assert.ok(await eventually(async () => (await fieldText(app, "Shortcut")) === "Right Ctrl"));
    assert.ok(await eventually(() => stored(app).mainShortcut === "ControlRight"));
    assert.deepEqual(await stages(), [], "the key press started no dictation");
  });

  await t.test("a combination pressed in the field becomes the main shortcut", async () => {
    await capture(app, "Shortcut");
    // A letter alone is refused and the field keeps listening.
    xdotool("key", "d");
    assert.ok(await eventually(async () => (await fieldText(app, "Shortcut")) === "hold Ctrl, Alt or Shift"));
    xdotool("key", "ctrl+shift+F6");
    assert.ok(await eventually(async () => (await fieldText(app, "Shortcut")) === "Ctrl+Shift+F6"));
    assert.ok(await eventually(() => stored(app).mainShortcut === "Control+Shift+F6"));
    assert.ok(await eventually(() => !grabbable("CS", "F6")), "the new shortcut is registered");
    await app.screenshot("shortcut-settings-recorded.png");
  });

  await t.test("the recorded shortcut dictates into another application", async () => {
    target.focus();
    xdotool("key", "ctrl+shift+F6");
    assert.ok(await eventually(async () => (await stage()) === "recording"));
    await speak("Testing one two three, this is a dictation test.");
    xdotool("key", "ctrl+shift+F6");
    assert.ok(await eventually(() => target.text() === HEARD), `field holds "${target.text()}"`);
    assert.ok(await eventually(async () => (await stage()) === "idle"));
  });

  await t.test("switched to hold, the shortcut records while it is held", async () => {
    await choose(app, "Activation", "Hold while talking");
    assert.ok(await eventually(() => stored(app).activation === "pushToTalk"));
    target.focus();
    xdotool("keydown", "ctrl+shift+F6");
    assert.ok(await eventually(async () => (await stage()) === "recording"));
    await speak("Testing one two three, this is a dictation test.");
    assert.equal(await stage(), "recording", "still recording while the keys are held");
    xdotool("keyup", "ctrl+shift+F6");
    assert.ok(await eventually(() => target.text() === HEARD + HEARD), `field holds "${target.text()}"`);
    assert.ok(await eventually(async () => (await stage()) === "idle"));
  });

  await t.test("a cancel key recorded in its row cancels a dictation", async () => {
    await choose(app, "Activation", "Press to start and stop");
    await capture(app, "Cancel key");
    // A key alone is a cancel key.
    xdotool("key", "F4");
    assert.ok(await eventually(async () => (await fieldText(app, "Cancel key")) === "F4"));
    assert.ok(await eventually(() => stored(app).cancelShortcut === "F4"));
    const takesBefore = sql(app, "SELECT count(*) FROM takes");
    const requestsBefore = speech.requests.length;
    target.focus();
    xdotool("key", "ctrl+shift+F6");
    assert.ok(await eventually(async () => (await stage()) === "recording"));
    assert.ok(await eventually(() => !grabbable("-", "F4")), "the run holds its cancel key");
    await speak("This will be thrown away.");
    xdotool("key", "F4");
    assert.ok(await eventually(async () => (await stage()) === "idle"));
    assert.deepEqual((await stages()).slice(-2), ["recording", "idle"]);
    await sleep(500);
    assert.equal(target.text(), HEARD + HEARD);
    assert.equal(speech.requests.length, requestsBefore);
    assert.equal(sql(app, "SELECT count(*) FROM takes"), takesBefore);
    await openSettings(app);
    await app.screenshot("shortcut-settings-rows.png");
  });

  // The capture ends on the key press; the new shortcut is registered while the keys are still
  // held, and the keyboard repeats them meanwhile.
  await t.test("a combination still held after it was recorded starts nothing", async () => {
    const before = (await stages()).length;
    await capture(app, "Shortcut");
    xdotool("keydown", "ctrl+shift+F7");
    assert.ok(await eventually(() => stored(app).mainShortcut === "Control+Shift+F7"));
    await sleep(1500);
    xdotool("keyup", "ctrl+shift+F7");
    await sleep(500);
    assert.deepEqual((await stages()).slice(before), [], "no dictation started by itself");
    target.focus();
    xdotool("key", "ctrl+shift+F7");
    assert.ok(await eventually(async () => (await stage()) === "recording"), "the next press does");
    await app.call("main", "cancel_dictation");
    assert.ok(await eventually(async () => (await stage()) === "idle"));
  });
});

// On a layout where the right Alt is AltGr, a combination with it cannot be a global shortcut
// (it is no Alt to the X server), while AltGr alone is the right Alt key.
test("AltGr is refused in a combination and is the right Alt alone", async (t) => {
  execFileSync("setxkbmap", ["de"]);
  t.after(() => execFileSync("setxkbmap", ["us"]));
  const { app } = await settingsWithSpeech(t);
  const stages = await watchStatus(app);

  await capture(app, "Shortcut");
  keys(RIGHT_ALT_DOWN, "=q", RIGHT_ALT_UP);
  assert.ok(
    await eventually(async () => (await fieldText(app, "Shortcut")) === "left Alt, not AltGr"),
    `the field shows "${await fieldText(app, "Shortcut")}"`,
  );
  await app.screenshot("shortcut-settings-altgr.png");
  assert.equal(stored(app).mainShortcut, "Control+Alt+Space", "nothing saved");

  // Still listening: AltGr alone is heard by the back end's listener.
  keys(RIGHT_ALT_DOWN, RIGHT_ALT_UP);
  assert.ok(await eventually(async () => (await fieldText(app, "Shortcut")) === "Right Alt"));
  assert.ok(await eventually(() => stored(app).mainShortcut === "AltRight"));
  const target = await startPasteTarget("Paste target");
  t.after(() => target.close());
  keys(RIGHT_ALT_DOWN, RIGHT_ALT_UP);
  assert.ok(await eventually(async () => (await stages()).at(-1) === "recording"));
  await app.call("main", "cancel_dictation");
});
