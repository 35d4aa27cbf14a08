// Dictation from anywhere with the activation keys, in the real application: the main shortcut
// in toggle and push-to-talk mode, a tap of the right Ctrl key alone, the cancel shortcut that
// exists only while a dictation records, and a main shortcut that another program holds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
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
import { KEYS, grabbable, keys, xdotool } from "./lib/keys.mjs";
import { focusMain } from "./lib/settings.mjs";

const HEARD = "Dictated from anywhere with a key.";

// The application with a local speech server as its provider, the activation settings applied
// (as the page does when a capture ends), and another application's text field in focus.
async function setUp(t, settings) {
  const speech = await startSpeechServer(HEARD);
  t.after(() => speech.close());
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  useProvider(app, speech.baseUrl, settings);
  const applied = await app.call("main", "resume_shortcuts");
  assert.equal(applied.text, "null", applied.text);
  const target = await startPasteTarget("Paste target");
  t.after(() => target.close());
  const stages = await watchStatus(app);
  const stage = async () => (await stages()).at(-1);
  target.focus();
  return { app, speech, target, stages, stage };
}

test("the main shortcut in toggle mode starts and finishes a pasted dictation", async (t) => {
  const { target, stages, stage } = await setUp(t, {
    mainShortcut: "Control+Alt+Space",
    activation: "toggle",
  });
  xdotool("key", "ctrl+alt+space");
  assert.ok(await eventually(async () => (await stage()) === "recording"));
  await speak("Testing one two three, this is a dictation test.");
  xdotool("key", "ctrl+alt+space");
  assert.ok(await eventually(() => target.text() === HEARD), `field holds "${target.text()}"`);
  assert.ok(await eventually(async () => (await stage()) === "idle"));
  assert.deepEqual(await stages(), ["recording", "transcribing", "done", "idle"]);
});

test("in push-to-talk mode a hold of the shortcut records and its release finishes", async (t) => {
  const { target, stages, stage } = await setUp(t, {
    mainShortcut: "Control+Alt+Space",
    activation: "pushToTalk",
  });
  xdotool("keydown", "ctrl+alt+space");
  assert.ok(await eventually(async () => (await stage()) === "recording"));
  await speak("Testing one two three, this is a dictation test.");
  assert.equal(await stage(), "recording", "still recording while the keys are held");
  xdotool("keyup", "ctrl+alt+space");
  assert.ok(await eventually(() => target.text() === HEARD), `field holds "${target.text()}"`);
  assert.ok(await eventually(async () => (await stage()) === "idle"));
  assert.deepEqual(await stages(), ["recording", "transcribing", "done", "idle"]);
});

test("a tap of the right Ctrl key alone toggles a dictation", async (t) => {
  const { target, stages, stage } = await setUp(t, {
    mainShortcut: "ControlRight",
    activation: "toggle",
  });
  // No global shortcut is grabbed for a single key.
  assert.ok(grabbable("CA", "space"));
  // The left Ctrl key, and the right one used as a modifier, start nothing.
  keys("=Control_L");
  keys("+Control_R", "=c", "-Control_R");
  await sleep(500);
  assert.deepEqual(await stages(), []);

  keys("=Control_R");
  assert.ok(await eventually(async () => (await stage()) === "recording"));
  await speak("Testing one two three, this is a dictation test.");
  keys("=Control_R");
  assert.ok(await eventually(() => target.text() === HEARD), `field holds "${target.text()}"`);
});

// The listener's masking key (sent so that a lone Alt opens no menu) reaches the focused window,
// here our own, whose page hears the press as well: neither may spoil the press.
test("right Alt alone dictates once with the main window focused, tapped or held", async (t) => {
  const { app, speech, stages, stage } = await setUp(t, {
    mainShortcut: "AltRight",
    activation: "toggle",
  });
  await app.inWindow("main");
  focusMain(app);
  const dictatedOnce = async (requests) => {
    assert.ok(await eventually(() => speech.requests.length === requests), "one upload");
    assert.ok(await eventually(async () => (await stage()) === "idle"));
    await sleep(800);
    assert.deepEqual(await stages(), ["recording", "transcribing", "done", "idle"]);
    assert.equal(speech.requests.length, requests, "no second dictation");
  };

  await t.test("a tap toggles", async () => {
    keys("=Alt_R");
    assert.ok(await eventually(async () => (await stage()) === "recording"));
    await speak("Testing one two three, this is a dictation test.");
    keys("=Alt_R");
    await dictatedOnce(1);
  });

  await t.test("a hold records until the release", async () => {
    sql(app, `UPDATE settings SET value = json_set(value, '$.activation', 'pushToTalk') WHERE key = 'app'`);
    assert.equal((await app.call("main", "resume_shortcuts")).text, "null");
    await app.inWindow("main");
    await app.driver.executeScript("window.__qwStages = []");
    focusMain(app);
    keys("+Alt_R");
    assert.ok(await eventually(async () => (await stage()) === "recording"));
    await speak("Testing one two three, this is a dictation test.");
    assert.equal(await stage(), "recording", "still recording while the key is held");
    keys("-Alt_R");
    await dictatedOnce(2);
  });
});

test("Escape cancels a running dictation and is free again afterwards", async (t) => {
  const { app, speech, target, stages, stage } = await setUp(t, {
    mainShortcut: "Control+Alt+Space",
    activation: "toggle",
  });
  assert.ok(grabbable("-", "Escape"), "nothing holds Escape between dictations");
  xdotool("key", "ctrl+alt+space");
  assert.ok(await eventually(async () => (await stage()) === "recording"));
  assert.ok(await eventually(() => !grabbable("-", "Escape")), "the dictation holds Escape");
  await speak("This will be thrown away.");
  xdotool("key", "Escape");
  assert.ok(await eventually(async () => (await stage()) === "idle"));
  assert.deepEqual(await stages(), ["recording", "idle"]);
  assert.ok(await eventually(() => grabbable("-", "Escape")), "another client can grab Escape");
  await sleep(500);
  assert.equal(target.text(), "");
  assert.equal(speech.requests.length, 0);
  assert.equal(sql(app, "SELECT count(*) FROM takes"), "0");
  // And the main shortcut still works.
  xdotool("key", "ctrl+alt+space");
  assert.ok(await eventually(async () => (await stage()) === "recording"));
  await app.call("main", "cancel_dictation");
});

test("a main shortcut another client holds is logged and the application runs on", async (t) => {
  const holder = spawn(KEYS, ["hold", "CA", "F7"], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => holder.stdin.end());
  await new Promise((resolve, reject) => {
    holder.stdout.on("data", (d) => String(d).includes("held") && resolve());
    holder.on("exit", (code) => reject(new Error(`the holder ended with ${code}`)));
  });
  const { app, stages } = await setUp(t, { mainShortcut: "Control+Alt+F7", activation: "toggle" });
  assert.ok(
    await eventually(() =>
      app
        .logText()
        .includes(
          "could not register Control+Alt+F7: the shortcut is already taken by another application",
        ),
    ),
  );
  xdotool("key", "ctrl+alt+F7");
  await sleep(500);
  assert.deepEqual(await stages(), [], "the key went to the client that holds it");
  const version = await app.call("main", "app_version");
  assert.equal(version.status, 200);
  assert.equal(holder.exitCode, null, "the other client still holds its grab");
});
