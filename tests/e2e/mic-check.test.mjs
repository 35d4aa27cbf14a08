// The microphone check of the settings page in the real application, on the private audio
// server's virtual microphone: with speech played into it the level moves and the check plays
// back what it heard through the web view's WAV player; with nothing played it says that
// nothing was heard. While a check runs, a dictation is refused with the dictation's own text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startApp } from "./lib/harness.mjs";
import { eventually, speak, startSpeechServer, useProvider } from "./lib/dictation.mjs";
import { openSettings } from "./lib/settings.mjs";

// Every level the main page receives from the check from now on, and the error toasts shown.
async function watchCheck(app) {
  await app.inWindow("main");
  await app.driver.executeScript(`
    window.__qwLevels = [];
    // Every phase the check passes through, so that a short one (playback of a brief recording
    // on a busy machine) is seen even when it ends between two looks.
    window.__qwPhases = [];
    new MutationObserver(() => {
      const phase = document.querySelector("[data-phase]")?.dataset.phase;
      if (phase && window.__qwPhases.at(-1)?.split("@")[0] !== phase) window.__qwPhases.push(phase + "@" + Math.round(performance.now()));
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-phase"] });
    const deliver = window.__qwEvent;
    window.__qwEvent = (name, payload) => {
      if (name === "quillowind://mic-check-level") window.__qwLevels.push(payload);
      return deliver(name, payload);
    };`);
}

const CHECK_STATE = `return {
  phase: document.querySelector("[data-phase]")?.dataset.phase ?? null,
  levels: window.__qwLevels ?? [],
  phases: window.__qwPhases ?? [],
  note: document.querySelector("[data-phase] .text-destructive")?.textContent ?? null,
  toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent),
};`;

async function checkState(app) {
  await app.inWindow("main");
  return app.driver.executeScript(CHECK_STATE);
}

// Clicks the check's link shown as `name`.
async function click(app, name) {
  await app.inWindow("main");
  const button = await eventually(() =>
    app.driver.executeScript(
      `return [...document.querySelectorAll("[data-phase] button")]
         .find((b) => b.textContent === arguments[0]) ?? null;`,
      name,
    ),
  );
  assert.ok(button, `no link ${name}`);
  await button.click();
}

// The streams the web view plays into the virtual speaker.
function playing() {
  return execFileSync("pactl", ["list", "short", "sink-inputs"], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean).length;
}

// The most streams seen on the speaker from now until `stop` is called.
function watchSpeaker() {
  let most = playing();
  const timer = setInterval(() => {
    most = Math.max(most, playing());
  }, 100);
  return () => {
    clearInterval(timer);
    return Math.max(most, playing());
  };
}

test("the microphone check hears speech, plays it back, and notices silence", async (t) => {
  const speech = await startSpeechServer("Heard.");
  t.after(() => speech.close());
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  // A dictation that may start, so that only the check can be what refuses it.
  useProvider(app, speech.baseUrl);
  await openSettings(app);
  await watchCheck(app);
  // The feed that keeps the null sink awake is a stream of its own.
  const quiet = playing();

  await t.test("with speech, the level moves and the recording is played back", async () => {
    await click(app, "Check the microphone");
    assert.ok(await eventually(async () => (await checkState(app)).phase === "listening"));
    const refused = await app.call("main", "start_dictation");
    assert.equal(refused.status >= 400, true);
    assert.equal(refused.text, "A dictation run is already in progress.");
    const speaking = speak("Testing one two three, can you hear me?");
    assert.ok(
      await eventually(async () => Math.max(0, ...(await checkState(app)).levels) > 0.02),
      "the level moves while the microphone hears speech",
    );
    await app.screenshot("mic-check-listening.png");
    const speaker = watchSpeaker();
    await speaking;
    // The check may already have finished on its own (it stops by itself after a while).
    const stop = await app.driver.executeScript(
      `return [...document.querySelectorAll("[data-phase=listening] button")]
         .find((b) => b.textContent === "Stop") ?? null;`,
    );
    if (stop) await stop.click().catch(() => {});
    assert.ok(
      await eventually(async () => (await checkState(app)).phases.some((p) => p.startsWith("playing"))),
      `the check plays back what it heard: ${JSON.stringify((await checkState(app)).phases)}\n${app
        .logText()
        .split("\n")
        .filter((l) => !/levels/.test(l))
        .slice(-40)
        .join("\n")}`,
    );
    if ((await checkState(app)).phase === "playing") await app.screenshot("mic-check-playing.png");
    const after = await eventually(async () => {
      const s = await checkState(app);
      return s.phase === "idle" && s;
    });
    assert.ok(speaker() > quiet, "the web view plays into the speaker");
    assert.deepEqual(after.toasts, [], "no playback error");
    assert.equal(after.levels.at(-1), 0, "the last level of a check is 0");
    // The microphone is free again for a dictation.
    const started = await app.call("main", "start_dictation");
    assert.equal(started.status, 200, started.text);
    await app.call("main", "cancel_dictation");
  });

  // No click stands behind the play that the check's own timer starts: the web view must let
  // the application's page play sound without one.
  await t.test("left alone, the check ends by itself and plays back what it heard", async () => {
    await app.driver.executeScript(`window.__qwPhases = []; window.__qwLevels = [];`);
    await click(app, "Check the microphone");
    assert.ok(await eventually(async () => (await checkState(app)).phase === "listening"));
    const listening = Date.now();
    const speaker = watchSpeaker();
    let most;
    try {
      await speak("The check ends by itself after a few seconds.");
      // Over once it has gone back to its link, whether it played or failed to.
      const ended = await eventually(
        async () => {
          const s = await checkState(app);
          return s.phase === "idle" && s;
        },
        { limit: 25000 },
      );
      assert.ok(ended, `the check ends by itself: ${JSON.stringify((await checkState(app)).phases)}`);
      assert.ok(Date.now() - listening >= 7000, "it listened for its full time first");
      assert.deepEqual(ended.toasts, [], "no playback error");
      assert.ok(
        ended.phases.some((p) => p.startsWith("playing")),
        `it played: ${JSON.stringify(ended.phases)}`,
      );
    } finally {
      most = speaker();
    }
    assert.ok(most > quiet, "the web view plays into the speaker");
  });

  await t.test("with silence, the check says that nothing was heard", async () => {
    await click(app, "Check the microphone");
    assert.ok(await eventually(async () => (await checkState(app)).phase === "listening"));
    await new Promise((r) => setTimeout(r, 1500));
    await click(app, "Stop");
    const silent = await eventually(async () => {
      const s = await checkState(app);
      return s.phase === "silent" && s;
    });
    assert.equal(
      silent.note,
      "Nothing was heard. Check that this microphone is connected and not muted.",
    );
    await app.screenshot("mic-check-silent.png");
  });
});
