// The face of a dictation in the real application: the overlay pill at the bottom centre of the
// screen while the user speaks into another application, with its running time and a level meter
// that follows the voice, and the home page showing the text afterwards. A compositing manager
// runs, as on a desktop, so the overlay's transparent corners are see-through. On a desktop
// without one (a plain window manager, Openbox here) the overlay is cut to its pill, and follows
// a compositor that starts or stops.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { saveArtifact } from "./lib/harness.mjs";
import { decodePng, encodePng, screenOfWindow } from "./lib/png.mjs";
import { geometry, startWindowManager } from "./lib/wm.mjs";
import {
  eventually,
  sleep,
  speak,
  startDictationApp,
  startPasteTarget,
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
  const { app } = await startDictationApp(t, HEARD);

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
  assert.deepEqual(app.xIcons(overlayWindow.id), ["64 x 64"], "the overlay carries the application's icon");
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

// The extents of the window's bounding shape in its own pixels, or null when it has none.
function shapeOf(id) {
  const info = execFileSync("xwininfo", ["-shape", "-id", id], { encoding: "utf8" });
  const match = /Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(info);
  return match ? match.slice(1).map(Number) : null;
}

// The screen's background while no compositor runs, as xsetroot sets it.
const BACKDROP = [58, 110, 165];

// Points of the 320 × 76 window that lie outside the pill (its corners, the corners of the pill's
// box, and beside the pill's round ends), and points inside the pill clear of the meter and the
// time.
const BESIDE_PILL = [[1, 1], [318, 1], [1, 74], [318, 74], [12, 12], [307, 12], [12, 63], [307, 63], [3, 38], [316, 38]];
const ON_PILL = [[160, 16], [160, 60], [24, 38], [296, 38], [60, 20]];

function rootWindow() {
  const info = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
  return Number(/Window id: (0x[0-9a-f]+)/.exec(info)[1]);
}

// The top-level window the pointer is over once moved to (x, y) on the screen.
function windowUnderPointer(x, y) {
  execFileSync("xdotool", ["mousemove", "--sync", String(x), String(y)]);
  const info = execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" });
  return Number(/WINDOW=(\d+)/.exec(info)[1]);
}

const near = (a, b, tolerance) => a.slice(0, 3).every((v, i) => Math.abs(v - b[i]) <= tolerance);

test("without a compositing manager the overlay shows its pill alone, and follows a compositor", async (t) => {
  // The screen's own background shows wherever no window covers it.
  execFileSync("xsetroot", ["-solid", "#3a6ea5"]);
  t.after(() => execFileSync("xsetroot", ["-def"]));
  const manager = await startWindowManager();
  t.after(() => manager.kill());
  const { app } = await startDictationApp(t, HEARD);
  const handles = await app.handles();

  await app.driver.switchTo().window(handles.overlay);
  const started = await app.driver.executeAsyncScript(
    `const done = arguments[0];
     fetch("ipc://localhost/start_dictation", {
       method: "POST",
       headers: { "Content-Type": "application/json" },
       body: new TextEncoder().encode("{}"),
     }).then(async (r) => done(await r.text())).catch((e) => done(String(e)));`,
  );
  assert.equal(started, "null");
  const overlay = await eventually(() => app.xWindows().find((w) => w.title === OVERLAY_TITLE && w.mapped));
  assert.ok(overlay, "the overlay window is shown while recording");
  await eventually(async () =>
    app.driver.executeScript(`return document.querySelector('[data-part="pill"]')?.className.includes("bg-signal")`),
  );
  // The page's own picture of the pill, as it draws it.
  await sleep(500);
  const page = decodePng(Buffer.from(await app.driver.takeScreenshot(), "base64"));

  // What the screen shows of the overlay and a margin around it, saved for people to look at:
  // the window's pixels, and what lies beneath it as shown beside it.
  const MARGIN = 4;
  const look = (name) => {
    const at = geometry(overlay.id);
    assert.deepEqual([at.width, at.height], [320, 76]);
    const area = { x: at.x - MARGIN, y: at.y - MARGIN, width: at.width + 2 * MARGIN, height: at.height + 2 * MARGIN };
    const shot = screenOfWindow("root", area);
    t.diagnostic(`${name}: ${saveArtifact(`${name}.png`, encodePng(shot))}`);
    return { pixel: (x, y) => shot.pixel(x + MARGIN, y + MARGIN), beneath: shot.pixel(1, MARGIN + 38) };
  };
  const expectOnlyThePill = (shot, what, tolerance) => {
    for (const [x, y] of BESIDE_PILL) {
      assert.ok(near(shot.pixel(x, y), shot.beneath, tolerance),
        `${what}: at ${x},${y} beside the pill the screen shows ${shot.pixel(x, y)}, not what lies beneath (${shot.beneath})`);
    }
    for (const [x, y] of ON_PILL) {
      assert.ok(near(shot.pixel(x, y), page.pixel(x, y), 32),
        `${what}: at ${x},${y} on the pill the screen shows ${shot.pixel(x, y)}, the page ${page.pixel(x, y)}`);
      assert.ok(!near(shot.pixel(x, y), shot.beneath, 32), `${what}: what lies beneath shows through the pill at ${x},${y}`);
    }
  };

  await t.test("cut to its pill while no compositor runs", async () => {
    await sleep(300);
    const shot = look("overlay-uncomposited");
    assert.ok(near(shot.beneath, BACKDROP, 8), `beside the overlay the screen shows ${shot.beneath}`);
    expectOnlyThePill(shot, "without a compositor", 8);
    const [width, height, x, y] = shapeOf(overlay.id);
    assert.ok(x >= 12 && y >= 12 && x + width <= 308 && y + height <= 64, `cut to ${width}x${height}+${x}+${y}`);
    // The pointer beside the pill is over the screen's background, so a click there goes to
    // what lies beneath; over the pill it is over the overlay.
    const at = geometry(overlay.id);
    assert.equal(windowUnderPointer(at.x + 3, at.y + 3), rootWindow());
    assert.notEqual(windowUnderPointer(at.x + 160, at.y + 38), rootWindow());
  });

  const compositor = await startCompositor();
  t.after(() => compositor.kill());
  await t.test("whole, blended by a compositor that starts", async () => {
    assert.ok(await eventually(() => shapeOf(overlay.id) === null), "the cut is lifted");
    const at = geometry(overlay.id);
    assert.notEqual(windowUnderPointer(at.x + 3, at.y + 3), rootWindow(), "the whole window takes the pointer");
    await sleep(500);
    // The pill's soft shadow darkens what lies beneath a little around it. (The compositor
    // paints the screen's background its own grey.)
    expectOnlyThePill(look("overlay-composited"), "with a compositor", 32);
  });

  compositor.kill();
  await t.test("cut again once the compositor stops", async () => {
    assert.ok(await eventually(() => shapeOf(overlay.id) !== null), "the window is cut again");
    await sleep(500);
    expectOnlyThePill(look("overlay-uncomposited-again"), "after the compositor", 8);
  });
});
