// What a dictation needs around the application in the end-to-end tests: a speech-to-text
// server on this computer, the provider that points at it, another application with a focused
// text field, the X clipboard, and speech played into the virtual microphone.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomUUID } from "node:crypto";
import { startApp } from "./harness.mjs";

const PASTE_TARGET = process.env.QW_PASTE_TARGET;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function eventually(what, { limit = 15000, every = 100 } = {}) {
  const until = Date.now() + limit;
  let last;
  while (Date.now() < until) {
    last = await what();
    if (last) return last;
    await sleep(every);
  }
  return what();
}

// A Whisper-compatible server that answers every upload with `text` and keeps what it got.
// `delay(ms)` makes it think that long over each upload before it answers.
export async function startSpeechServer(text) {
  const requests = [];
  // What every request is answered with until `answer` changes it.
  let reply = { status: 200, body: { text } };
  let thinking = 0;
  const server = createServer((req, res) => {
    // When the request's head arrived (wall clock, fractional ms).
    const receivedAt = performance.timeOrigin + performance.now();
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, url: req.url, headers: req.headers, body, receivedAt });
      const { status, body: answer } = reply;
      const send = () => {
        if (res.destroyed) return; // the client gave up waiting
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(answer));
      };
      if (thinking > 0) setTimeout(send, thinking);
      else send();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    answer: (status, body) => (reply = { status, body }),
    delay: (ms) => (thinking = ms),
    close: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

export function databaseOf(app) {
  return join(app.home, "data", "app.quillowind.desktop", "quillowind.sqlite3");
}

export function recordingsOf(app) {
  return join(app.home, "data", "app.quillowind.desktop", "recordings");
}

export function sql(app, query) {
  return execFileSync("sqlite3", [databaseOf(app), query], { encoding: "utf8" }).trim();
}

const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;

// Makes a local Whisper server the default provider, with `settings` over the defaults and the
// tour marked done, as the harness leaves it. The application reads both afresh at every
// dictation, so no restart is needed.
export function useProvider(app, baseUrl, settings = {}) {
  const id = randomUUID();
  const now = new Date().toISOString();
  sql(
    app,
    `INSERT INTO providers (id, preset, name, base_url, api_key, model, options, created_at, updated_at)
     VALUES (${quote(id)}, 'whisper-cpp', 'Local test server', ${quote(baseUrl)}, '', 'base', '{}', ${quote(now)}, ${quote(now)})`,
  );
  const doc = JSON.stringify({ tourDone: true, defaultTranscriptionProviderId: id, ...settings });
  sql(
    app,
    `INSERT INTO settings (key, value) VALUES ('app', ${quote(doc)})
     ON CONFLICT (key) DO UPDATE SET value = excluded.value`,
  );
  return id;
}

// The application, started as `startApp` starts it (English unless `env` says otherwise), with
// a local speech server that answers every upload with `heard` as its dictation provider; both
// end with the test.
export async function startDictationApp(t, heard, { env = { LANG: "en_US.UTF-8" }, options = {}, settings = {} } = {}) {
  const speech = await startSpeechServer(heard);
  t.after(() => speech.close());
  const app = await startApp(env, {}, options);
  t.after(() => app.quit());
  return { speech, app, providerId: useProvider(app, speech.baseUrl, settings) };
}

// Another application's focused text field, where the text is pasted; closed with the test.
export async function openPasteTarget(t, title = "Paste target") {
  const target = await startPasteTarget(title);
  t.after(() => target.close());
  return target;
}

// Another application whose text field has the keyboard focus. Resolves once it is shown and
// focused; `text()` is the field's latest text.
export async function startPasteTarget(title = "Paste target") {
  if (!PASTE_TARGET) throw new Error("QW_PASTE_TARGET is not set: run the tests through scripts/e2e");
  const child = spawn(PASTE_TARGET, [title], { stdio: ["ignore", "pipe", "inherit"] });
  let latest = "";
  let ready = false;
  let buffered = "";
  child.stdout.on("data", (d) => {
    buffered += d;
    const lines = buffered.split("\n");
    buffered = lines.pop();
    for (const line of lines) {
      if (line === "ready") ready = true;
      else if (line.startsWith("text:")) latest = line.slice(5);
    }
  });
  if (!(await eventually(() => ready))) throw new Error("the paste target did not start");
  const id = execFileSync("xdotool", ["search", "--sync", "--name", `^${title}$`], {
    encoding: "utf8",
  })
    .split("\n")
    .filter(Boolean)[0];
  const focus = () => execFileSync("xdotool", ["windowfocus", "--sync", id]);
  focus();
  return {
    id,
    focus,
    text: () => latest,
    focused: () => execFileSync("xdotool", ["getwindowfocus"], { encoding: "utf8" }).trim() === id,
    close: () => child.kill(),
  };
}

// The X clipboard as another program sees it. xclip stays behind to serve what it placed.
export function setClipboard(text) {
  const child = spawn("xclip", ["-selection", "clipboard", "-in"], { stdio: ["pipe", "ignore", "ignore"] });
  child.stdin.end(text);
  return new Promise((r) => child.on("exit", r));
}

export function readClipboard() {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-out"], { encoding: "utf8", timeout: 5000 });
  } catch {
    return null;
  }
}

// Plays spoken words into the virtual microphone; resolves when the playback has ended.
export function speak(words) {
  const dir = mkdtempSync(join(tmpdir(), "quillowind-speech-"));
  const wav = join(dir, "speech.wav");
  execFileSync("espeak-ng", ["-s", "170", "-w", wav, words]);
  const child = spawn("paplay", ["-d", "vspeaker", wav], { stdio: "ignore" });
  return new Promise((r) => child.on("exit", r));
}

// Records every "quillowind://status" stage the main page receives from now on.
export async function watchStatus(app) {
  await app.inWindow("main");
  await app.driver.executeScript(`
    window.__qwStages = [];
    const deliver = window.__qwEvent;
    window.__qwEvent = (name, payload) => {
      if (name === "quillowind://status") window.__qwStages.push(payload.stage);
      return deliver(name, payload);
    };`);
  return async () => {
    await app.inWindow("main");
    return app.driver.executeScript("return window.__qwStages");
  };
}

// The application's recording streams on the sound server.
function recordingStreams() {
  return JSON.parse(
    execFileSync("pactl", ["-f", "json", "list", "source-outputs"], { encoding: "utf8" }),
  ).filter((o) => o.properties["application.name"] === "Quillowind");
}

// A dictation by the global shortcut, `keys` pressed twice: the second press comes `ms` after
// the microphone's stream is open, not after the first press, which a busy machine may take a
// while to act on (a recording cut that short is discarded as a slip). `during` looks at the
// desktop while it records.
export async function dictateByKeys(keys, { ms = 2000, during = () => {} } = {}) {
  execFileSync("xdotool", ["key", keys]);
  assert.ok(await eventually(() => recordingStreams().length > 0), "the press opened the microphone");
  await sleep(ms);
  await during();
  execFileSync("xdotool", ["key", keys]);
}

// Ends the application's recording streams from the sound server's side, as a device that goes
// away or a mixer that ends them does; answers how many there were. The server's command line
// is the one way to kill a client's stream.
export function killRecordingStreams() {
  const outputs = recordingStreams();
  for (const output of outputs) {
    execFileSync("pacmd", ["kill-source-output", String(output.index)], {
      env: { ...process.env, PULSE_RUNTIME_PATH: process.env.QW_AUDIO_RUNTIME },
    });
  }
  return outputs.length;
}
