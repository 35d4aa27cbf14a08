// The process behind both windows' pages dies (a crash, a kill, a page over its memory limit):
// the program runs on, the pages come back after a pause and show what they showed before, and
// a process that keeps dying is left down with a word to the user in the main window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { processName, processTree, saveArtifact, startApp } from "./lib/harness.mjs";
import { dictateByKeys, eventually, sleep, sql, startDictationApp } from "./lib/dictation.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";
import { geometry } from "./lib/wm.mjs";
import { kill, mainThreadProcOpens, running, shown, webProcesses } from "./lib/web-processes.mjs";

const OVERLAY_TITLE = "Quillowind overlay";

// WebKit's driver ends its session when a page dies: from then on the test sees the program
// through X and its processes only.

// How many pixels of two pictures of one window differ.
function unlike(a, b) {
  let count = 0;
  for (let y = 0; y < a.height; y++)
    for (let x = 0; x < a.width; x++)
      if (a.pixel(x, y).slice(0, 3).some((v, i) => Math.abs(v - b.pixel(x, y)[i]) > 32)) count++;
  return count;
}

// Resolves once the main window shows what `before` showed (its page, drawn again).
async function mainBack(app, before) {
  return eventually(
    () => {
      const main = shown(app, "Quillowind");
      return main && unlike(screenOfWindow(main.id), before) < (before.width * before.height) / 100;
    },
    { limit: 30000, every: 250 },
  );
}

// The web processes that have run for at least `age` ms, as the kernel counts.
function olderThan(pids, age) {
  const ticks = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return pids.filter((pid) => {
    try {
      const started = Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[19]) / ticks;
      return (uptime - started) * 1000 >= age;
    } catch {
      return false;
    }
  });
}

test("the web process killed twice a tenth of a second apart", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  const program = app.pid();
  await sleep(1000);
  const before = screenOfWindow(shown(app, "Quillowind").id);
  const first = webProcesses(app);
  assert.ok(first.length > 0, "the pages run in a web process");
  kill(first);
  await sleep(100);
  // Whatever came in its place.
  kill(webProcesses(app));
  await sleep(1500);
  assert.ok(running(app, program), "the program still runs");
  assert.ok(await mainBack(app, before), "the main window shows its page again");
  assert.ok(webProcesses(app).length > 0, "the pages run again");
  t.diagnostic(`main window after: ${saveArtifact("web-process-twice.png", encodePng(screenOfWindow(shown(app, "Quillowind").id)))}`);
  assert.ok(running(app, program), "the program still runs");
});

// How readily the kernel's memory killer takes the process (-1000 never, 1000 always first).
const oomScore = (pid) => Number(readFileSync(`/proc/${pid}/oom_score_adj`, "utf8"));

// The program's own score and those of WebKit's processes below it, by their names.
function oomScores(app) {
  const scores = { program: oomScore(app.pid()), web: [], network: [] };
  for (const pid of processTree(app.pid()).slice(1)) {
    try {
      const name = processName(pid);
      if (name === "WebKitWebProces") scores.web.push(oomScore(pid));
      if (name === "WebKitNetworkPr") scores.network.push(oomScore(pid));
    } catch {
      // gone meanwhile
    }
  }
  return scores;
}

// Out of memory, the kernel must take WebKit's processes, which come back, before the program,
// which holds the dictation; the program keeps its own score.
const ranked = ({ program, web, network }) =>
  program === 0 && web.length > 0 && [...web, ...network].every((score) => score > program);

test("the memory killer takes WebKit's processes before the program, also a web process that came back", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  // Soon after the pages start, not only at some later moment.
  const first = await eventually(() => ranked(oomScores(app)), { limit: 3000, every: 100 });
  t.diagnostic(`at start: ${JSON.stringify(oomScores(app))}`);
  assert.ok(first, `scores at start: ${JSON.stringify(oomScores(app))}`);

  // At rest nothing looks for new processes: once the pages have settled (and the short watch
  // that follows a start has ended), the program's main thread opens nothing under /proc.
  await sleep(10000);
  const opened = await mainThreadProcOpens(app.pid(), 5000);
  assert.deepEqual(opened.slice(0, 10), [], `${opened.length} opens under /proc in 5 s at rest`);

  // Well after the pages loaded. A web process killed while it starts can still end the program
  // inside WebKit; the parent then starts it again, and the scores are those of the program that
  // runs (whether the same program lives on is the other tests' business).
  await sleep(3000);
  const dead = webProcesses(app);
  kill(dead);
  const back = await eventually(
    () => {
      const now = webProcesses(app);
      return now.length > 0 && now.every((pid) => !dead.includes(pid)) && ranked(oomScores(app));
    },
    { limit: 10000, every: 100 },
  );
  t.diagnostic(`after a kill: ${JSON.stringify(oomScores(app))}`);
  assert.ok(back, `scores after a kill: ${JSON.stringify(oomScores(app))}`);
});

// The share of pixels in the picture that stand out from its most common colour.
function standingOut(picture) {
  const counts = new Map();
  for (let y = 0; y < picture.height; y++)
    for (let x = 0; x < picture.width; x++) {
      const key = picture.pixel(x, y).slice(0, 3).join(",");
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  const [common] = [...counts.entries()].sort((a, b) => b[1] - a[1])[0];
  const background = common.split(",").map(Number);
  let out = 0;
  for (let y = 0; y < picture.height; y++)
    for (let x = 0; x < picture.width; x++) {
      const p = picture.pixel(x, y);
      if (p.slice(0, 3).some((v, i) => Math.abs(v - background[i]) > 96)) out++;
    }
  return { background, out };
}

test("a web process that keeps dying is left down, the window says so, and the program runs on", async (t) => {
  const { app } = await startDictationApp(t, "Dictated with the pages down.", {
    settings: { mainShortcut: "Control+Alt+Space", activation: "toggle" },
  });
  assert.equal((await app.call("main", "resume_shortcuts")).text, "null");
  const program = app.pid();
  const given = () => /is not reloaded again/.test(app.logText());
  // As a page over its memory limit does: each process dies a moment after it started.
  let deaths = 0;
  const until = Date.now() + 60000;
  while (Date.now() < until && running(app, program) && !given()) {
    // Not before it has started: WebKit ends the whole program when a web process dies before
    // it has said who it is, which no pause can help (the program then comes back by itself,
    // the test below).
    const pids = olderThan(webProcesses(app), 1500);
    if (pids.length) {
      kill(pids);
      deaths++;
    }
    await sleep(100);
  }
  t.diagnostic(`${deaths} deaths`);
  if (!running(app, program)) t.diagnostic(app.logText().split("\n").slice(-12).join("\n"));
  assert.ok(running(app, program), "the program still runs");
  assert.ok(given(), "the program stopped reloading its pages");
  // No reload comes any more.
  await sleep(3000);
  assert.deepEqual(webProcesses(app), [], "no web process was started again");
  assert.ok(running(app, program), "the program still runs");

  const main = shown(app, "Quillowind");
  assert.ok(main, "the main window is on screen");
  const picture = screenOfWindow(main.id);
  t.diagnostic(`notice: ${saveArtifact("web-process-given-up.png", encodePng(picture))}`);
  // Text on the window's own background, not a blank page.
  const { background, out } = standingOut(picture);
  assert.ok(out > 300, `${out} pixels stand out from the background ${background}`);
  assert.ok(out < (picture.width * picture.height) / 20, `${out} pixels stand out: more than a notice`);

  // Dictation goes on without the pages, and the overlay, whose page is down too, does not come
  // up as an empty box over whatever is under it.
  await dictateByKeys("ctrl+alt+space", {
    during: () => assert.equal(shown(app, OVERLAY_TITLE), undefined, "no empty overlay is shown"),
  });
  assert.ok(
    await eventually(() => /Dictated with the pages down\./.test(sql(app, "SELECT output FROM takes"))),
    "the dictation was stored",
  );
});

// The pill's recording colour (the signal yellow) and the timer's dark ink.
const yellow = ([r, g, b]) => r > 150 && g > 150 && b < 130;
const ink = (p) => Math.max(...p.slice(0, 3)) < 170;
// Points of the 320 x 76 overlay on its pill, clear of the meter and the timer.
const ON_PILL = [[160, 16], [160, 60], [24, 38], [60, 20], [300, 38]];

// What the screen shows of the overlay: whether its pill is drawn, and how much of the timer's
// cell (right of the meter) is dark ink on it.
function overlayOnScreen(app, name) {
  const overlay = shown(app, OVERLAY_TITLE);
  if (!overlay) return null;
  const picture = screenOfWindow("root", geometry(overlay.id));
  const file = saveArtifact(name, encodePng(picture));
  // The timer's cell: the pill's yellow around its digits' darker ink.
  let digits = 0;
  let pill = 0;
  for (let y = 28; y < 48; y++)
    for (let x = 250; x < 292; x++) {
      const p = picture.pixel(x, y);
      if (yellow(p)) pill++;
      else if (ink(p)) digits++;
    }
  const drawn = ON_PILL.every(([x, y]) => yellow(picture.pixel(x, y))) && pill > (42 * 20) / 2;
  return { file, pill: drawn, digits };
}

test("after a death the overlay draws its pill and timer, also after a reload during a recording", async (t) => {
  const { app } = await startDictationApp(t, "Back after a crash.", {
    settings: { mainShortcut: "Control+Alt+Space", activation: "toggle" },
  });
  assert.equal((await app.call("main", "resume_shortcuts")).text, "null");
  const program = app.pid();
  await sleep(1000);
  const before = screenOfWindow(shown(app, "Quillowind").id);
  kill(webProcesses(app));
  assert.ok(await mainBack(app, before), "the main window shows its page again");
  // The overlay's page, reloaded beside it, has read its status and settings.
  await sleep(2000);

  execFileSync("xdotool", ["key", "ctrl+alt+space"]);
  assert.ok(await eventually(() => shown(app, OVERLAY_TITLE)), "the overlay shows while recording");
  await sleep(2000);
  const after = overlayOnScreen(app, "web-process-overlay.png");
  t.diagnostic(`overlay after a death: ${after.file}`);
  assert.ok(after.pill, "the pill is drawn");
  assert.ok(after.digits > 20, `${after.digits} dark pixels of the timer on the pill`);

  // A death during the recording: both pages come back into it.
  await sleep(2000);
  kill(webProcesses(app));
  await sleep(5000);
  assert.ok(running(app, program), "the program still runs");
  const again = overlayOnScreen(app, "web-process-overlay-reloaded.png");
  t.diagnostic(`overlay reloaded during the recording: ${again.file}`);
  assert.ok(again.pill, "the pill is drawn");
  assert.ok(again.digits > 20, `${again.digits} dark pixels of the timer on the pill`);
  // The main window's page is back, with the recording's timer on its try button.
  const main = await eventually(
    () => {
      const picture = screenOfWindow(shown(app, "Quillowind").id);
      return standingOut(picture).out > 1000 && picture;
    },
    { limit: 30000, every: 500 },
  );
  t.diagnostic(`main window reloaded during the recording: ${saveArtifact("web-process-main-timer.png", encodePng(main || screenOfWindow(shown(app, "Quillowind").id)))}`);
  assert.ok(main, "the main window shows its page again");
  execFileSync("xdotool", ["key", "ctrl+alt+space"]);
});
