// Memory over a long run: the real application under Xvfb with the private audio server and a
// loopback speech server, started as a user starts it (no WebDriver, no automation), dictating
// with its global shortcut into another application's field again and again, as a tray
// application does for weeks. Among the dictations: cancels (the run's Escape) and visits of the
// history page (the main window's Ctrl+2, then Ctrl+1). After QW_LONG_WARMUP (200) dictations,
// QW_LONG_RUNS (300) more are measured, sampled every QW_LONG_EVERY (20), for the program and
// for its web processes.
//
// The figure is the private memory (Private_Dirty of smaps_rollup: pages this process alone has
// written), which is where anything kept per dictation ends up. The proportional set size is
// no use here: it shares each library's pages among every process that maps them, so it moves
// by tens of megabytes with whatever other WebKit programs run on the machine. Each sample is
// the least of three readings two seconds apart, so that garbage the web process's collector
// has not come to yet counts less; the growth per 100 dictations is a least-squares slope over
// the samples.
import { readFileSync, mkdtempSync, existsSync } from "node:fs";
import { execFileSync, spawn } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { privateEnv, processName, processTree, removeHome } from "../tests/e2e/lib/harness.mjs";
import {
  databaseOf,
  eventually,
  sleep,
  sql,
  startPasteTarget,
  startSpeechServer,
  useProvider,
} from "../tests/e2e/lib/dictation.mjs";

const WARMUP = Number(process.env.QW_LONG_WARMUP ?? 200);
const RUNS = Number(process.env.QW_LONG_RUNS ?? 300);
const EVERY = Number(process.env.QW_LONG_EVERY ?? 20);
// Time for the web process's garbage collector and WebKit's own timers before a sample.
const SETTLE_MS = Number(process.env.QW_LONG_SETTLE_MS ?? 5000);
// A user's dictations are all different texts: so are these, lest whatever the pages keep per
// text they show go unseen.
const WORDS = "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november".split(" ");
function heard(n) {
  const words = Array.from({ length: 12 }, (_, i) => WORDS[(n * 7 + i * (n % 5 + 1)) % WORDS.length]);
  return `Dictation ${n}: ${words.join(" ")}.`;
}
const BINARY = process.env.QW_BINARY;
// A tray application's main window is closed most of the day: with QW_LONG_HIDDEN set, it is
// closed (hidden) after the start, and the history visits that need it are left out.
const HIDDEN = Boolean(process.env.QW_LONG_HIDDEN);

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

const key = (...keys) => execFileSync("xdotool", ["key", ...keys]);
const shortcut = () => key("ctrl+alt+space");

// The speech played at each dictation, made once into `folder` (removed with it at the end).
function speechFile(folder, words) {
  const wav = join(folder, "speech.wav");
  execFileSync("espeak-ng", ["-s", "190", "-w", wav, words]);
  return wav;
}

const play = (wav) =>
  new Promise((r) => spawn("paplay", ["-d", "vspeaker", wav], { stdio: "ignore" }).on("exit", r));

// With QW_LONG_JS_HEAP set, JavaScriptCore logs each collection of the web process, and the
// samples also show the pages' live JavaScript heap (what the latest collection kept): the part
// of the web process that the pages' own code holds, against the engine's own memory.
const JS_HEAP = Boolean(process.env.QW_LONG_JS_HEAP);
let lastCollection = null;

// The program as a user's desktop starts it: no driver, its own scratch home.
function launch(home) {
  const env = privateEnv(home, { LANG: "en_US.UTF-8", ...(JS_HEAP ? { JSC_logGC: "1" } : {}) });
  const child = spawn(BINARY, [], { env, stdio: ["ignore", "ignore", JS_HEAP ? "pipe" : "ignore"] });
  let tail = "";
  child.stderr?.on("data", (chunk) => {
    tail = (tail + chunk).slice(-4096);
    const kept = [...tail.matchAll(/=> (\d+)kb/g)].at(-1);
    if (kept) lastCollection = Number(kept[1]);
  });
  const exited = new Promise((r) => child.on("exit", r));
  return { child, exited };
}

// The X window of the program titled `title`, once it is mapped.
function windowOf(title) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)[0];
  } catch {
    return null; // xdotool answers 1 when there is none
  }
}

const home = mkdtempSync(join(tmpdir(), "quillowind-long-"));
const app = { home };
const speech = await startSpeechServer(heard(0));
const wav = speechFile(home, "Testing one two three, a short dictation.");
let running = null;
let target = null;

async function dictate(n) {
  speech.answer(200, { text: heard(n) });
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
  key("Escape");
  if (!(await eventually(() => !recording(), { limit: 10000, every: 50 }))) throw new Error("the cancel left it recording");
  await sleep(300);
}

// The history page opened with the main window's own key, then the start page again.
async function historyVisit() {
  const main = windowOf("Quillowind");
  if (!main) throw new Error("the main window is not shown");
  execFileSync("xdotool", ["windowfocus", "--sync", main]);
  key("ctrl+2");
  await sleep(700);
  key("ctrl+1");
  await sleep(700);
}

// One step of the long run: a dictation, and every few steps something else beside it.
async function step(n) {
  await dictate(n);
  const extra = [null, null, cancel, null, null, null, HIDDEN ? null : historyVisit, null, null, null][n % 10];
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
  if (!BINARY) throw new Error("QW_BINARY is not set: run the bench through scripts/bench");
  // A first start makes the database; the provider and the finished tour go in while it is
  // closed, as they would stand after a user's first day.
  running = launch(home);
  if (!(await eventually(() => existsSync(databaseOf(app)) && windowOf("Quillowind"), { limit: 30000 })))
    throw new Error("the first start showed no main window");
  await sleep(2000);
  running.child.kill("SIGTERM");
  await running.exited;
  useProvider(app, speech.baseUrl, { mainShortcut: "Control+Alt+Space", activation: "toggle" });
  running = launch(home);
  if (!(await eventually(() => windowOf("Quillowind"), { limit: 30000 }))) throw new Error("the main window was not shown");
  if (HIDDEN) {
    execFileSync(process.env.QW_XCLOSE, ["Quillowind"]);
    if (!(await eventually(() => !windowOf("Quillowind"), { limit: 10000 }))) throw new Error("the main window stayed");
  }
  target = await startPasteTarget("Long run paste target");
  // The shortcut is grabbed by a task of its own after the window shows.
  await sleep(3000);
  const program = running.child.pid;
  const webs = () => processTree(program).filter((p) => processName(p) === "WebKitWebProces");

  for (let n = 0; n < WARMUP; n++) await step(n);
  const samples = [];
  const sample = async (done) => {
    await sleep(SETTLE_MS);
    const row = { done, program: Infinity, web: Infinity };
    for (let reading = 0; reading < 3; reading++) {
      if (reading > 0) await sleep(2000);
      row.program = Math.min(row.program, privateKiB(program));
      row.web = Math.min(row.web, webs().reduce((sum, pid) => sum + privateKiB(pid), 0));
    }
    samples.push(row);
    const mb = (kb) => (kb / 1024).toFixed(1).padStart(7);
    const js = JS_HEAP && lastCollection !== null ? `, JavaScript heap ${mb(lastCollection)} MB` : "";
    console.log(
      `  after ${String(WARMUP + done).padStart(4)} dictations: program ${mb(row.program)} MB, web ${mb(row.web)} MB${js}`,
    );
  };
  console.log(
    `private memory over ${WARMUP} dictations of warm-up and ${RUNS} more (${webs().length} web process(es), summed)`,
  );
  await sample(0);
  for (let n = 0; n < RUNS; n++) {
    await step(WARMUP + n);
    if ((n + 1) % EVERY === 0 || n + 1 === RUNS) await sample(n + 1);
  }
  for (const [who, label, goal] of [
    ["program", "program", 1],
    ["web", "web", 3],
  ]) {
    const per100 = (slope(samples.map((s) => [s.done, s[who]])) * 100) / 1024;
    const total = (samples.at(-1)[who] - samples[0][who]) / 1024;
    console.log(
      `  ${label.padEnd(7)} ${per100.toFixed(2).padStart(6)} MB per 100 dictations, ${total.toFixed(2)} MB over ${RUNS} (goal: at most ${goal} MB per 100)`,
    );
  }
} finally {
  target?.close();
  if (running) {
    running.child.kill("SIGTERM");
    await running.exited;
  }
  await speech.close();
  await removeHome(home);
}
