// The main window on the X screen: the server shows what the page drew, while the home page's
// level meter redraws it at every frame and after the run has put its text on the page. The
// window is painted in place, without GTK's window-sized pixmap, so a frame that did not reach
// the screen, or a background painted over the page, would show here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/harness.mjs";
import { eventually, speak, startSpeechServer, useProvider } from "./lib/dictation.mjs";
import { decodePng, screenOfWindow } from "./lib/png.mjs";

// The part of the page that moves while a dictation runs: the try button with its meter.
const MOVING = `const r = document.querySelector('[data-tour="try"]').getBoundingClientRect();
  return [r.left - 2, r.top - 2, r.right + 2, r.bottom + 2].map(Math.round);`;

// How many pixels of the window the X server shows unlike the page's own picture of it, outside
// `moving`, and how many there are.
async function unlikeOnScreen(app, windowId, moving) {
  const page = decodePng(Buffer.from(await app.driver.takeScreenshot(), "base64"));
  const screen = screenOfWindow(windowId);
  assert.deepEqual([screen.width, screen.height], [page.width, page.height]);
  const [x0, y0, x1, y1] = moving;
  let unlike = 0;
  for (let y = 0; y < page.height; y++) {
    for (let x = 0; x < page.width; x++) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      const a = page.pixel(x, y);
      const b = screen.pixel(x, y);
      if (a.slice(0, 3).some((v, i) => Math.abs(v - b[i]) > 32)) unlike++;
    }
  }
  return { unlike, all: page.width * page.height };
}

test("the main window on screen is the page, during a dictation and after it", async (t) => {
  const server = await startSpeechServer("Painted straight onto the window.");
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(async () => {
    await app.quit();
    await server.close();
  });
  useProvider(app, server.baseUrl, {});
  await app.inWindow("main");
  // The page reads the default provider when it loads.
  await app.driver.navigate().refresh();
  assert.ok(await eventually(() => app.driver.executeScript(
    'return document.querySelector("[data-tour=try]")?.getAttribute("aria-label") === "Try it here"')));
  // Let the page's entrance fades end.
  await new Promise((r) => setTimeout(r, 1000));
  const [main] = app.xWindows().filter((w) => w.mapped && w.title === "Quillowind");
  assert.ok(main, "the main window is on screen");
  const moving = await app.driver.executeScript(MOVING);

  const idle = await unlikeOnScreen(app, main.id, moving);
  t.diagnostic(`idle: ${idle.unlike} of ${idle.all} pixels differ`);
  assert.ok(idle.unlike < idle.all / 1000, `idle: ${idle.unlike} pixels differ`);

  const spoken = speak("Painted straight onto the window, one frame at a time.");
  await app.driver.executeScript('document.querySelector("[data-tour=try]").click()');
  assert.ok(await eventually(async () => (await app.driver.executeScript(
    'return document.querySelector("[data-tour=try]").dataset.stage')) === "recording"));
  await new Promise((r) => setTimeout(r, 1500));
  const recording = await unlikeOnScreen(app, main.id, moving);
  t.diagnostic(`recording: ${recording.unlike} of ${recording.all} pixels differ`);
  assert.ok(recording.unlike < recording.all / 1000, `recording: ${recording.unlike} pixels differ`);
  await spoken;

  await app.driver.executeScript('document.querySelector("[data-tour=try]").click()');
  assert.ok(await eventually(async () => (await app.driver.executeScript(
    "return document.body.textContent")).includes("Painted straight onto the window.")));
  await new Promise((r) => setTimeout(r, 500));
  const after = await unlikeOnScreen(app, main.id, moving);
  t.diagnostic(`after: ${after.unlike} of ${after.all} pixels differ`);
  assert.ok(after.unlike < after.all / 1000, `after the run: ${after.unlike} pixels differ`);
  t.diagnostic(`screenshot: ${await app.screenshot("paint-after.png")}`);
});
