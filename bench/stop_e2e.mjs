// The stop measured end to end: the real application under Xvfb with the private audio server,
// speech (QW_SPEECH_WAV, looped) played into the virtual microphone for 10 s and 60 s, then the
// page's `stop_dictation` call; the figure is the time from that call to the head of the upload
// at a loopback stand-in: of the built-in service (Ogg Opus, a stored session) and of a local
// provider (WAV). Best and median of QW_BENCH_RUNS runs (3). It covers what the in-process
// benchmark does not see: the page's call, stopping the microphone, the connection.
import { existsSync, readFileSync, writeFileSync, mkdtempSync } from "node:fs";
import { spawn } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "../tests/e2e/lib/harness.mjs";
import { startService } from "../tests/e2e/lib/service.mjs";
import {
  eventually,
  sleep,
  sql,
  startPasteTarget,
  startSpeechServer,
  useProvider,
} from "../tests/e2e/lib/dictation.mjs";

const RUNS = Number(process.env.QW_BENCH_RUNS ?? 3);
const LENGTHS = (process.env.QW_BENCH_SECONDS ?? "10,60").split(",").map(Number);
const SESSION = "bench-session";

// The speech file looped to `seconds`, as a 16-bit mono WAV beside it.
function speechOf(seconds) {
  const file = readFileSync(process.env.QW_SPEECH_WAV);
  const rate = file.readUInt32LE(24);
  const voice = file.subarray(44);
  const data = Buffer.alloc(seconds * rate * 2);
  for (let at = 0; at < data.length; at += voice.length) voice.copy(data, at, 0, Math.min(voice.length, data.length - at));
  const header = Buffer.from(file.subarray(0, 44));
  header.writeUInt32LE(36 + data.length, 4);
  header.writeUInt32LE(data.length, 40);
  const path = join(mkdtempSync(join(tmpdir(), "quillowind-bench-")), `speech-${seconds}.wav`);
  writeFileSync(path, Buffer.concat([header, data]));
  return path;
}

const play = (wav) =>
  new Promise((r) => spawn("paplay", ["-d", "vspeaker", wav], { stdio: "ignore" }).on("exit", r));

async function stage(app) {
  const reply = await app.call("main", "current_status");
  return JSON.parse(reply.text).stage;
}

// One dictation: speak for the whole file, stop from the page, and answer the milliseconds from
// the call to the upload's head at `requests`.
async function once(app, wav, requests) {
  const before = requests.length;
  const started = await app.call("main", "start_dictation");
  if (started.text !== "null") throw new Error(`start: ${started.text}`);
  await play(wav);
  await app.inWindow("main");
  // The stop is called from a timer in the page, as a click's handler would call it. Called
  // from the driver's own script instead, it waits behind the driver's reply, which adds about
  // 20 ms that no user's click pays. The page stamps the call with its own clock (whole ms).
  await app.driver.executeScript(
    `window.__qwStopAt = null;
     setTimeout(() => {
       window.__qwStopAt = performance.timeOrigin + performance.now();
       fetch("ipc://localhost/stop_dictation", {
         method: "POST", headers: { "Content-Type": "application/json" },
         body: new TextEncoder().encode("{}"),
       });
     }, 300);`,
  );
  if (!(await eventually(() => requests.length > before, { limit: 30000 })))
    throw new Error("no upload arrived");
  const upload = requests.slice(before).find((r) => r.url.endsWith("/audio/transcriptions"));
  if (!upload) throw new Error("the upload went elsewhere");
  const calledAt = await app.driver.executeScript("return window.__qwStopAt");
  if (typeof calledAt !== "number") throw new Error("the page did not call the stop");
  await eventually(async () => (await stage(app)) === "idle", { limit: 30000, every: 200 });
  return upload.receivedAt - calledAt;
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return { best: sorted[0], median: sorted[Math.floor(sorted.length / 2)] };
}

const results = [];
const service = await startService({ transcript: "Benchmark." });
const local = await startSpeechServer("Benchmark.");
const app = await startApp({ LANG: "en_US.UTF-8", ...service.env });
const target = await startPasteTarget("Bench paste target");
try {
  // The built-in service with a stored session, as a signed-in user has it.
  service.addSession(SESSION);
  sql(app, `UPDATE providers SET api_key = '${SESSION}' WHERE preset = 'quillowind'`);
  const builtIn = sql(app, "SELECT id FROM providers WHERE preset = 'quillowind'");
  const localId = useProvider(app, local.baseUrl, { historyRetention: "off" });
  const setDefault = (id) =>
    sql(
      app,
      `UPDATE settings SET value = json_set(value, '$.defaultTranscriptionProviderId', '${id}') WHERE key = 'app'`,
    );
  for (const seconds of LENGTHS) {
    const wav = speechOf(seconds);
    for (const [format, id, requests] of [
      ["Ogg Opus", builtIn, service.requests],
      ["WAV", localId, local.requests],
    ]) {
      setDefault(id);
      const times = [];
      for (let run = 0; run < RUNS; run++) {
        target.focus();
        times.push(await once(app, wav, requests));
        await sleep(300);
      }
      results.push({ seconds, format, ...summary(times) });
    }
  }
} finally {
  target.close();
  await app.quit();
  await local.close();
  await service.close();
}
// The in-process benchmark's streamed figure for the same case, when it ran first.
const FIGURES = process.env.QW_STOP_FIGURES;
const inProcess = FIGURES && existsSync(FIGURES) ? JSON.parse(readFileSync(FIGURES, "utf8")) : {};
console.log(`stop_dictation call -> upload's first byte at the stand-in, end to end (${RUNS} runs)`);
console.log("beside the in-process figure (pipeline_bench, streamed) for the same case (goal: under 25 ms)");
console.log(
  `${"recording".padStart(9)} ${"format".padStart(9)} ${"best ms".padStart(9)} ${"median ms".padStart(10)} ${"in-process ms".padStart(14)}`,
);
for (const r of results) {
  const own = inProcess[`${r.seconds} ${r.format}`];
  console.log(
    `${`${r.seconds}s`.padStart(9)} ${r.format.padStart(9)} ${r.best.toFixed(1).padStart(9)} ${r.median.toFixed(1).padStart(10)} ${(own == null ? "-" : own.toFixed(2)).padStart(14)}`,
  );
}
