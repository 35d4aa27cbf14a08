// Memory over a long run: the real application under Xvfb with the private audio server and a
// loopback speech server, dictating with its global shortcut into another application's field
// again and again, as a tray application does for weeks. Among the dictations: cancels (the
// run's Escape), microphone checks on the settings page (with their playback), the history page
// opened and left, settings saved. After QW_LONG_WARMUP (40) dictations, QW_LONG_RUNS (120) more
// are measured, sampled every QW_LONG_EVERY (20), for the program and for its web process.
//
// The figure is the private memory (Private_Dirty of smaps_rollup: pages this process alone has
// written), which is where anything kept per dictation ends up. The proportional set size is
// no use here: it shares each library's pages among every process that maps them, so it moves
// by tens of megabytes with whatever other WebKit programs run on the machine. Each sample is
// the least of three readings two seconds apart, so that garbage the web process's collector
// has not come to yet counts less; the growth per 100 dictations is a least-squares slope over
// the samples.
import { readFileSync, mkdtempSync } from "node:fs";
import { execFileSync, spawn } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { processName, processTree, startApp } from "../tests/e2e/lib/harness.mjs";
import {
  eventually,
  sleep,
  sql,
  startPasteTarget,
  startSpeechServer,
  useProvider,
} from "../tests/e2e/lib/dictation.mjs";

const WARMUP = Number(process.env.QW_LONG_WARMUP ?? 40);
const RUNS = Number(process.env.QW_LONG_RUNS ?? 120);
const EVERY = Number(process.env.QW_LONG_EVERY ?? 20);
// Time for the web process's garbage collector and WebKit's own timers before a sample.
const SETTLE_MS = Number(process.env.QW_LONG_SETTLE_MS ?? 5000);
const HEARD = "A short dictation for the long run.";

// Kilobytes the process alone has written.
function privateKiB(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(/^Private_Dirty:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
}

// The microphone is open while a client has a recording stream on the audio server (the
// virtual microphone's own stream from the speaker's monitor is the server's, not a client's).
function recording() {
  return execFileSync("pactl", ["list", "short", "source-outputs"], { encoding: "utf8" }).includes("protocol-native");
}

const shortcut = () => execFileSync("xdotool", ["key", "ctrl+alt+space"]);
const escape = () => execFileSync("xdotool", ["key", "Escape"]);

function speechFile(words) {
  const wav = join(mkdtempSync(join(tmpdir(), "quillowind-long-")), "speech.wav");
  execFileSync("espeak-ng", ["-s", "190", "-w", wav, words]);
  return wav;
}

const play = (wav) =>
  new Promise((r) => spawn("paplay", ["-d", "vspeaker", wav], { stdio: "ignore" }).on("exit", r));

const speech = await startSpeechServer(HEARD);
const app = await startApp({ LANG: "en_US.UTF-8" });
const target = await startPasteTarget("Long run paste target");
const wav = speechFile("Testing one two three, a short dictation.");

async function dictate() {
  const takes = Number(sql(app, "SELECT count(*) FROM takes"));
  const uploads = speech.requests.length;
  target.focus();
  shortcut();
  if (!(await eventually(recording, { limit: 10000, every: 50 }))) throw new Error("no recording started");
  await play(wav);
  shortcut();
  if (!(await eventually(() => speech.requests.length > uploads, { limit: 20000 })))
    throw new Error("no upload arrived");
  if (!(await eventually(() => Number(sql(app, "SELECT count(*) FROM takes")) > takes, { limit: 20000 })))
    throw new Error("no take was stored");
  // The status goes back to idle 0.9 s after "done".
  await sleep(1200);
  // The server keeps every upload for the tests; here that would be the bench's own growth.
  speech.requests.length = 0;
}

async function cancel() {
  target.focus();
  shortcut();
  if (!(await eventually(recording, { limit: 10000, every: 50 }))) throw new Error("no recording started");
  await sleep(600);
  escape();
  if (!(await eventually(() => !recording(), { limit: 10000, every: 50 }))) throw new Error("the cancel left it recording");
  await sleep(300);
}

// WebDriver's code for the Control key: the bench cannot import selenium-webdriver's own table.
const CONTROL = "\uE009";

// One of the main window's own view keys (Ctrl+1 start, Ctrl+2 history, Ctrl+3 settings).
async function view(digit) {
  await app.inWindow("main");
  await app.driver.actions().keyDown(CONTROL).sendKeys(digit).keyUp(CONTROL).perform();
}

// The link of the settings page's microphone row shown as `name`, once it is there.
async function micLink(name) {
  return eventually(
    () =>
      app.driver.executeScript(
        `return [...document.querySelectorAll("[data-phase] button")]
           .find((b) => b.textContent === arguments[0]) ?? null;`,
        name,
      ),
    { limit: 10000 },
  );
}

const micPhase = () => app.driver.executeScript('return document.querySelector("[data-phase]")?.dataset.phase');

// The settings page's microphone check as a user runs it: speech, Stop, the recording played
// back to its end; then the start page again.
async function micCheck() {
  await view("3");
  const check = await micLink("Check the microphone");
  if (!check) throw new Error("the settings page shows no microphone check");
  await check.click();
  if (!(await eventually(async () => (await micPhase()) === "listening", { limit: 10000 })))
    throw new Error("the microphone check did not start");
  await play(wav);
  const stop = await micLink("Stop");
  if (stop) await stop.click();
  if (!(await eventually(async () => (await micPhase()) === "idle", { limit: 20000 })))
    throw new Error(`the microphone check did not end (${await micPhase()})`);
  await view("1");
  await sleep(300);
}

// The history page opened, then the start page again.
async function historyVisit() {
  await view("2");
  await sleep(700);
  await view("1");
  await sleep(700);
}

async function saveSettings() {
  const read = await app.call("main", "get_settings");
  const saved = await app.call("main", "save_settings", { value: JSON.parse(read.text) });
  if (saved.status !== 200) throw new Error(`save_settings: ${saved.text}`);
}

// One step of the long run: a dictation, and every tenth step something else beside it.
async function step(n) {
  await dictate();
  const extra = [null, null, cancel, null, micCheck, null, historyVisit, null, saveSettings, null][n % 10];
  if (extra) await extra();
}

function slope(points) {
  const n = points.length;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  const num = points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
  const den = points.reduce((s, [x]) => s + (x - mx) ** 2, 0);
  return den === 0 ? 0 : num / den;
}

try {
  useProvider(app, speech.baseUrl, { mainShortcut: "Control+Alt+Space", activation: "toggle" });
  const applied = await app.call("main", "resume_shortcuts");
  if (applied.text !== "null") throw new Error(`resume_shortcuts: ${applied.text}`);
  const [program] = processTree(app.driverProcess.pid).filter((p) => processName(p) === "quillowind");
  if (!program) throw new Error("the application's process was not found");
  const web = () => processTree(program).find((p) => processName(p) === "WebKitWebProces");

  for (let n = 0; n < WARMUP; n++) await step(n);
  const samples = [];
  const sample = async (done) => {
    await sleep(SETTLE_MS);
    const row = { done, program: Infinity, web: Infinity };
    for (let reading = 0; reading < 3; reading++) {
      if (reading > 0) await sleep(2000);
      row.program = Math.min(row.program, privateKiB(program));
      row.web = Math.min(row.web, privateKiB(web()));
    }
    samples.push(row);
    const mb = (kb) => (kb / 1024).toFixed(1).padStart(7);
    console.log(
      `  after ${String(WARMUP + done).padStart(4)} dictations: program ${mb(row.program)} MB, web process ${mb(row.web)} MB`,
    );
  };
  console.log(`private memory over ${WARMUP} dictations of warm-up and ${RUNS} more`);
  await sample(0);
  for (let n = 0; n < RUNS; n++) {
    await step(WARMUP + n);
    if ((n + 1) % EVERY === 0 || n + 1 === RUNS) await sample(n + 1);
  }
  for (const [who, label, goal] of [
    ["program", "program", 3],
    ["web", "web process", 10],
  ]) {
    const per100 = (slope(samples.map((s) => [s.done, s[who]])) * 100) / 1024;
    const total = (samples.at(-1)[who] - samples[0][who]) / 1024;
    console.log(
      `  ${label.padEnd(11)} ${per100.toFixed(2).padStart(6)} MB per 100 dictations, ${total.toFixed(2)} MB over ${RUNS} (goal: at most ${goal} MB over 120)`,
    );
  }
} finally {
  target.close();
  await app.quit();
  await speech.close();
}
