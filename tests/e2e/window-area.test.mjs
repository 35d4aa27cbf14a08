// The main window's place when the desktop changed while it was closed to the tray, in the real
// application under a window manager: where the free area (the work area) shrank, as on a
// smaller screen or beside a new panel, it comes back wholly inside it, shrunk to fit where it
// must; a maximized one comes back maximized, and un-maximizes to the size the user had given it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startApp, eventually, privateEnv, saveArtifact } from "./lib/harness.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";
import { run as runProgram } from "./lib/starts.mjs";
import {
  announceWorkArea,
  closeMainWindow,
  frameExtents,
  geometry,
  mainWindow,
  settledGeometry,
  startWindowManager,
  workArea,
} from "./lib/wm.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (program, ...args) => execFileSync(program, args.map(String), { encoding: "utf8" });

// Starts the program again on the same data, as a user would: it asks the running copy to show
// its main window and ends.
async function startAgain(home) {
  return (await runProgram([], privateEnv(home, { LANG: "en_US.UTF-8" }))).code;
}

// The window's frame, on the screen: where the user sees it.
function outerOf(id) {
  const g = geometry(id);
  const f = frameExtents(id);
  return { x: g.x - f.left, y: g.y - f.top, right: g.x + g.width + f.right, bottom: g.y + g.height + f.bottom };
}

const maximized = (id) =>
  /_NET_WM_STATE_MAXIMIZED_VERT.*_NET_WM_STATE_MAXIMIZED_HORZ|_NET_WM_STATE_MAXIMIZED_HORZ.*_NET_WM_STATE_MAXIMIZED_VERT/.test(
    run("xprop", "-id", id, "_NET_WM_STATE"),
  );

// A double click on the window's title bar, which maximizes it or makes it normal again.
function toggleMaximized(id) {
  const g = geometry(id);
  const f = frameExtents(id);
  run("xdotool", "mousemove", g.x + Math.round(g.width / 3), g.y - Math.max(1, Math.round(f.top / 2)));
  run("xdotool", "click", "--repeat", 2, "--delay", 80, 1);
}

test("the main window comes back inside the desktop's free area, and in its maximized state", async (t) => {
  const manager = await startWindowManager({ margins: {} });
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(async () => {
    await app.quit();
    manager.kill();
  });
  const id = await eventually(() => {
    const found = mainWindow();
    return found && geometry(found).mapped && found;
  }, { tries: 200 });
  const wholeScreen = workArea();

  const closeAndWait = () => closeMainWindow(app, id);
  const settled = () => settledGeometry(id, 300);
  // Places the shown window and waits until the window manager has it there.
  const place = async (width, height, x, y) => {
    run("xdotool", "windowsize", id, width, height);
    run("xdotool", "windowmove", id, x, y);
    const p = await eventually(() => {
      const g = geometry(id);
      return g.width === width && g.height === height && g.x >= x && g.y >= y && g;
    });
    await sleep(500); // longer than the program waits before it counts a place as the user's
    return p;
  };
  // A smaller screen's worth of free area, 1280 x 720 from the top-left corner, as a panel on
  // the right and bottom edges leaves it.
  const smaller = { right: wholeScreen[2] - 1280, bottom: wholeScreen[3] - 720 };

  await t.test("left near the bottom-right corner: moved inside, its size kept", async () => {
    const left = await place(900, 600, 1000, 450);
    await closeAndWait();
    await manager.setMargins(smaller);
    assert.equal(await startAgain(app.home), 0);
    const back = await settled();
    t.diagnostic(`screen: ${saveArtifact("place-smaller-area.png", encodePng(screenOfWindow("root")))}`);
    const outer = outerOf(id);
    assert.ok(outer.x >= 0 && outer.y >= 0 && outer.right <= 1280 && outer.bottom <= 720, JSON.stringify(outer));
    assert.deepEqual([back.width, back.height], [left.width, left.height]);
    // Moved no further than it had to be.
    assert.deepEqual([outer.right, outer.bottom], [1280, 720]);
  });

  await t.test("larger than the smaller area: shrunk to fill it", async () => {
    await manager.setMargins({});
    await place(1500, 900, 100, 100);
    await closeAndWait();
    await manager.setMargins(smaller);
    assert.equal((await app.call("overlay", "show_main_window")).text, "null");
    await settled();
    assert.deepEqual(outerOf(id), { x: 0, y: 0, right: 1280, bottom: 720 });
  });

  await t.test("maximized: comes back maximized, and un-maximizes to the user's size", async () => {
    await manager.setMargins({});
    const normal = await place(900, 600, 240, 130);
    toggleMaximized(id);
    await eventually(() => maximized(id) && geometry(id).width > 900);
    await sleep(500);
    await closeAndWait();
    // The free area shrinks while the window is away: it comes back maximized in what is left,
    // and its own size still fits there.
    await manager.setMargins(smaller);
    assert.equal(await startAgain(app.home), 0);
    await settled();
    t.diagnostic(`screen: ${saveArtifact("place-maximized.png", encodePng(screenOfWindow("root")))}`);
    assert.ok(maximized(id), "shown again maximized");
    assert.deepEqual(outerOf(id), { x: 0, y: 0, right: 1280, bottom: 720 });
    toggleMaximized(id);
    await eventually(() => !maximized(id));
    const back = await settled();
    t.diagnostic(`screen: ${saveArtifact("place-unmaximized.png", encodePng(screenOfWindow("root")))}`);
    assert.deepEqual([back.width, back.height, back.x], [normal.width, normal.height, normal.x]);
    // Its place was too low for the smaller area: raised just enough.
    assert.equal(outerOf(id).bottom, 720);
  });
});

// With no window manager to correct it, where the window comes back is the program's own doing.
test("the program itself keeps the window inside a work area that shrank", async (t) => {
  announceWorkArea([0, 0, 1920, 1080]);
  t.after(() => announceWorkArea(null));
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  const id = await eventually(() => {
    const found = mainWindow();
    return found && geometry(found).mapped && found;
  }, { tries: 200 });
  const closeAndWait = () => closeMainWindow(app, id);
  const shown = () => eventually(() => geometry(id).mapped && geometry(id));

  run("xdotool", "windowsize", id, 900, 600);
  run("xdotool", "windowmove", id, 1000, 450);
  await eventually(() => geometry(id).x === 1000 && geometry(id).width === 900);
  await sleep(500);
  await closeAndWait();
  announceWorkArea([0, 40, 1280, 680]);
  assert.equal(await startAgain(app.home), 0);
  assert.deepEqual(await shown(), { x: 380, y: 120, width: 900, height: 600, mapped: true });
  t.diagnostic(`screen: ${saveArtifact("place-no-manager.png", encodePng(screenOfWindow("root")))}`);

  run("xdotool", "windowsize", id, 1500, 900);
  run("xdotool", "windowmove", id, 200, 100);
  await eventually(() => geometry(id).width === 1500);
  await sleep(500);
  await closeAndWait();
  // Smaller than the window's minimum one way: as small as it may be, its top-left in sight.
  announceWorkArea([0, 40, 1280, 500]);
  assert.equal((await app.call("overlay", "show_main_window")).text, "null");
  assert.deepEqual(await shown(), { x: 0, y: 40, width: 1280, height: 560, mapped: true });
});

// Shown already, but all of it past the screen's edges save a corner of its title bar: asked for
// again (a second start, the tray, the page), it comes wholly into the free area.
test("a window left mostly off the screen while shown is brought wholly into view", async (t) => {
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
  const [ax, ay, aw, ah] = workArea();
  for (const [how, show] of [
    ["a second start", async () => assert.equal(await startAgain(app.home), 0)],
    ["the page's command", async () => assert.equal((await app.call("overlay", "show_main_window")).text, "null")],
  ]) {
    run("xdotool", "windowsize", id, 900, 600);
    run("xdotool", "windowmove", id, ax + aw - 123, ay + ah - 52);
    await eventually(() => {
      const g = geometry(id);
      return g.width === 900 && g.height === 600 && g.x >= ax + aw - 123 && g;
    });
    await sleep(500); // longer than the program waits before it counts a place as the user's
    assert.ok(geometry(id).mapped, how);
    assert.ok(outerOf(id).right > ax + aw, `${how}: left mostly off the screen: ${JSON.stringify(outerOf(id))}`);
    await show();
    await eventually(() => outerOf(id).right <= ax + aw, { tries: 200 });
    const back = await settledGeometry(id, 300);
    const outer = outerOf(id);
    t.diagnostic(`screen: ${saveArtifact(`place-off-screen-${how.replaceAll(" ", "-")}.png`, encodePng(screenOfWindow("root")))}`);
    assert.ok(outer.x >= ax && outer.y >= ay && outer.right <= ax + aw && outer.bottom <= ay + ah, `${how}: ${JSON.stringify(outer)}`);
    assert.deepEqual([back.width, back.height], [900, 600], how);
    // Moved no further than it had to be.
    assert.deepEqual([outer.right, outer.bottom], [ax + aw, ay + ah], how);
  }
});
