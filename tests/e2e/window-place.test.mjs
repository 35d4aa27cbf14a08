// The main window's place in the real application under a window manager: closed to the tray
// and shown again (by a second start, by the page's command), it comes back where the user left
// it, at the size they gave it; a minimized one comes back restored, in its place.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { startApp, eventually, privateEnv, saveArtifact } from "./lib/harness.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";
import { closeMainWindow, geometry, mainWindow, settledGeometry, startWindowManager } from "./lib/wm.mjs";

const BINARY = process.env.QW_BINARY;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (program, ...args) => execFileSync(program, args.map(String), { encoding: "utf8" });

const minimized = (id) => /_NET_WM_STATE_HIDDEN/.test(run("xprop", "-id", id, "_NET_WM_STATE"));

// Starts the program again on the same data, as a user would: it asks the running copy to show
// its main window and ends.
function startAgain(home) {
  const child = spawn(BINARY, [], { env: privateEnv(home, { LANG: "en_US.UTF-8" }), stdio: "ignore" });
  return new Promise((resolve) => child.on("close", (code) => resolve(code)));
}

test("the main window comes back where it was left", async (t) => {
  const manager = await startWindowManager();
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(async () => {
    await app.quit();
    manager.kill();
  });
  const id = await eventually(() => {
    const found = mainWindow();
    return found && geometry(found).mapped && found;
  }, { tries: 200 });

  // Away from where the window manager put it, at a size of the user's own.
  run("xdotool", "windowsize", id, 900, 600);
  run("xdotool", "windowmove", id, 240, 130);
  const left = await eventually(() => {
    const p = geometry(id);
    return p.width === 900 && p.height === 600 && p.x >= 240 && p.y >= 130 && p;
  });
  await sleep(300);

  const closeAndWait = () => closeMainWindow(app, id);
  const settled = () => settledGeometry(id, 200);

  await t.test("closed and shown by a second start", async () => {
    await closeAndWait();
    assert.equal(await startAgain(app.home), 0);
    const back = await settled();
    t.diagnostic(`screen: ${saveArtifact("place-after-second-start.png", encodePng(screenOfWindow("root")))}`);
    assert.deepEqual(back, left);
  });

  await t.test("closed and shown by the page's command", async () => {
    await closeAndWait();
    assert.equal((await app.call("overlay", "show_main_window")).text, "null");
    assert.deepEqual(await settled(), left);
  });

  await t.test("minimized and shown by a second start: restored, in its place", async () => {
    run("xdotool", "windowminimize", id);
    await eventually(() => minimized(id) && !geometry(id).mapped);
    assert.equal(await startAgain(app.home), 0);
    const back = await settled();
    t.diagnostic(`screen: ${saveArtifact("place-after-minimized.png", encodePng(screenOfWindow("root")))}`);
    assert.equal(minimized(id), false);
    assert.deepEqual(back, left);
  });
});
