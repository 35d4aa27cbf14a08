// The face of a dictation in the real application: the overlay pill at the bottom centre of the
// screen while the user speaks into another application, with its running time and a level meter
// that follows the voice, and the home page showing the text afterwards. A compositing manager
// runs, as on a desktop, so the overlay's transparent corners are see-through.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { startApp } from "./lib/harness.mjs";
import {
  eventually,
  sleep,
  speak,
  startPasteTarget,
  startSpeechServer,
  useProvider,
} from "./lib/dictation.mjs";

const HEARD = "Overlay check: the quick brown fox jumps over the lazy dog.";
const OVERLAY_TITLE = "Quillowind overlay";

async function screenshot(app, handle, name) {
  await app.driver.switchTo().window(handle);
  return app.screenshot(name);
}

// xcompmgr owns the screen's compositing selection from its first moments; a missing program
// fails the test rather than quietly testing an uncomposited desktop.
async function startCompositor() {
  const child = spawn("xcompmgr", [], { stdio: "ignore" });
  const failed = new Promise((resolve) => child.once("error", resolve));
  const outcome = await Promise.race([failed, sleep(300).then(() => null)]);
  if (outcome) throw new Error(`could not start xcompmgr (${outcome.message}); is it installed?`);
  if (child.exitCode !== null) throw new Error(`xcompmgr exited at once with ${child.exitCode}`);
  return child;
}

function geometry(id) {
  const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return {
    x: read("Absolute upper-left X"),
    y: read("Absolute upper-left Y"),
    width: read("Width"),
    height: read("Height"),
    mapped: /Map State: IsViewable/.test(info),
  };
}

function screenSize() {
  const info = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
  return {
    width: Number(/Width:\s+(\d+)/.exec(info)[1]),
    height: Number(/Height:\s+(\d+)/.exec(info)[1]),
  };
}

// What the overlay's page shows: the pill's look, the cell beside the meter, and how tall the
// meter's tallest bar is drawn (rows of the canvas holding any painted pixel, in CSS pixels).
const OVERLAY_STATE = `
  const page = document.querySelector('[data-window="overlay"]');
  const pill = page?.querySelector('[data-part="pill"]');
  const canvas = pill?.querySelector("canvas");
  let extent = 0;
  if (canvas && canvas.width > 0 && canvas.height > 0) {
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    for (let y = 0; y < canvas.height; y++) {
      for (let x = 0; x < canvas.width; x++) {
        if (data[(y * canvas.width + x) * 4 + 3] > 0) { extent++; break; }
      }
    }
    extent /= window.devicePixelRatio || 1;
  }
  return {
    page: Boolean(page),
    recording: pill?.className.includes("bg-signal") ?? false,
    cell: pill?.querySelector('[data-part="stage"]')?.textContent ?? null,
    mode: canvas?.dataset.mode ?? null,
    canvasHeight: canvas ? canvas.getBoundingClientRect().height : 0,
    extent,
    background: getComputedStyle(document.body).backgroundColor,
  };`;

// What the home page shows of the last dictation.
const START_STATE = `
  return {
    failure: document.body.innerText.includes("could not start") ? document.body.innerText : null,
    button: document.querySelector('[data-tour="try"]')?.getAttribute("aria-label") ?? null,
    result: document.querySelector('[data-part="result"] p')?.textContent ?? null,
  };`;

const seconds = (cell) => {
  const match = /^(\d+):(\d\d)$/.exec(cell ?? "");
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
};

test("the overlay shows a dictation in progress, and the home page its text", async (t) => {
  const compositor = await startCompositor();
  t.after(() => compositor.kill());
  const speech = await startSpeechServer(HEARD);
  t.after(() => speech.close());
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  useProvider(app, speech.baseUrl);

  const handles = await app.handles();
  const inMain = async (script) => {
    await app.driver.switchTo().window(handles.main);
    return app.driver.executeScript(script);
  };
  const inOverlay = async (script) => {
    await app.driver.switchTo().window(handles.overlay);
    return app.driver.executeScript(script);
  };
  // A command sent from the overlay's page, as its bridge sends it; unlike the harness's call,
  // it touches no other window on the way.
  const fromOverlay = async (name) => {
    await app.driver.switchTo().window(handles.overlay);
    return app.driver.executeAsyncScript(
      `const [name, done] = arguments;
       fetch("ipc://localhost/" + name, {
         method: "POST",
         headers: { "Content-Type": "application/json" },
         body: new TextEncoder().encode("{}"),
       }).then(async (r) => done(await r.text())).catch((e) => done(String(e)));`,
      name,
    );
  };
  const start = await eventually(async () => {
    const state = await inMain(START_STATE);
    if (state.failure) throw new Error(`the page did not start: ${state.failure}`);
    return state.button && state;
  });
  assert.equal(start.button, "Try it here");
  assert.equal(start.result, null);
  const idle = await inOverlay(OVERLAY_STATE);
  assert.equal(idle.page, true);
  assert.equal(idle.recording, false);
  // Only the pill paints: the page around it lets the desktop show through.
  assert.equal(idle.background, "rgba(0, 0, 0, 0)");

  const target = await startPasteTarget("Overlay paste target");
  t.after(() => target.close());
  assert.ok(target.focused(), "the paste target has the focus before the dictation");

  // The dictation starts from the overlay's page, so no focusable window of ours is touched.
  assert.equal(await fromOverlay("start_dictation"), "null");

  const overlayWindow = await eventually(() =>
    app.xWindows().find((w) => w.title === OVERLAY_TITLE && w.mapped),
  );
  assert.ok(overlayWindow, "the overlay window is shown while recording");
  assert.ok(target.focused(), "showing the overlay left the focus with the paste target");

  await t.test("sits at the bottom centre of the screen", () => {
    const screen = screenSize();
    const at = geometry(overlayWindow.id);
    assert.deepEqual([at.width, at.height], [320, 76]);
    assert.ok(Math.abs(at.x + at.width / 2 - screen.width / 2) <= 1, `x ${at.x} on ${screen.width}`);
    const gap = screen.height - (at.y + at.height);
    assert.ok(gap >= 0 && gap <= screen.height / 5, `${gap} px above the bottom edge`);
  });

  const quiet = await eventually(async () => {
    const state = await inOverlay(OVERLAY_STATE);
    return state.mode === "live" && state.extent > 0 && state;
  });
  assert.equal(quiet.recording, true, "the pill takes the recording look");
  assert.equal(quiet.canvasHeight, 22);
  // Silence: every bar is the small dot on the centre line (a pixel, with its round caps and
  // their anti-aliased edges at most four rows).
  assert.ok(quiet.extent <= 4, `silence drawn ${quiet.extent} px tall`);

  // Watch the pill while the microphone hears speech.
  const seen = [];
  let spoken = false;
  const speaking = speak("Testing one two three, this is the overlay test speaking.").then(() => {
    spoken = true;
  });
  let shot = null;
  while (!spoken) {
    const state = await inOverlay(OVERLAY_STATE);
    seen.push(state);
    if (!shot && state.extent >= 10) shot = await screenshot(app, handles.overlay, "overlay-recording.png");
    await sleep(150);
  }
  await speaking;
  await sleep(1200);
  seen.push(await inOverlay(OVERLAY_STATE));

  await t.test("its meter moves with the speech", () => {
    const tallest = Math.max(...seen.map((state) => state.extent));
    assert.ok(tallest >= 10, `the tallest bar while speaking was ${tallest} px of 22`);
    assert.ok(shot, "a screenshot of the speaking overlay was taken");
    t.diagnostic(`overlay screenshot: ${shot}`);
  });

  await t.test("its timer runs", () => {
    const times = seen.map((state) => seconds(state.cell));
    assert.ok(
      times.every((time) => time !== null),
      `cells ${seen.map((s) => s.cell)}`,
    );
    for (let i = 1; i < times.length; i++) assert.ok(times[i] >= times[i - 1], `${times}`);
    assert.ok(times.at(-1) - times[0] >= 2, `the timer went from ${times[0]} s to ${times.at(-1)} s`);
  });

  assert.ok(target.focused(), "the paste target kept the focus through the recording");

  assert.equal(await fromOverlay("stop_dictation"), "null");
  assert.ok(await eventually(() => target.text() === HEARD), `field holds "${target.text()}"`);
  assert.ok(target.focused(), "the paste target has the focus after the paste");
  assert.ok(
    await eventually(() => !app.xWindows().find((w) => w.title === OVERLAY_TITLE)?.mapped),
    "the overlay hides after the run",
  );

  await t.test("the home page shows the text", async () => {
    const done = await eventually(async () => {
      const state = await inMain(START_STATE);
      return state.result === HEARD && state;
    });
    assert.equal(done.button, "Try it");
    const file = await screenshot(app, handles.main, "home-with-result.png");
    t.diagnostic(`home page screenshot: ${file}`);
  });
});
