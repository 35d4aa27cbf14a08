// Starts the real application through WebKitWebDriver and gives tests a handle on it.
import { Builder } from "selenium-webdriver";
import { spawn, execFileSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const BINARY = process.env.QW_BINARY;
const XCLOSE = process.env.QW_XCLOSE;

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

async function waitForDriver(port, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error("WebKitWebDriver exited");
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not start");
}

// The homes of applications that have not quit. One copy runs per data folder: a second start on
// a home in use would only show the first copy's window and end, and the driver would report a
// session it could not create. Every test gets a home of its own; a test that reuses one (with
// `options.home`) must quit the copy that had it first.
const homesInUse = new Set();

// The environment of an application whose folders all live in `home`, with a neutral language
// unless `env` says otherwise.
export function privateEnv(home, env = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    // The web process's GL shader cache would still be written into the scratch home after the
    // application ended, racing the removal of that home.
    MESA_SHADER_CACHE_DISABLE: "true",
    LANGUAGE: "",
    LC_ALL: "",
    LC_MESSAGES: "",
    LANG: "C.UTF-8",
    ...env,
  };
}

// Starts the application with its own data folders and the given environment (LANGUAGE,
// LANG, ...). `capabilities` are added to the session's (acceptInsecureCerts for a page served
// with a certificate of the test's own); `options.binary` replaces the built program (an
// installed copy). Resolves once the driver session exists and both pages are loaded.
// `options.home` starts it again on the data of an earlier run (one that quit with `keepHome`).
// A fresh home shows a new user's tour over the start view; it is marked done before the test
// begins, unless `options.firstRun` asks to see it.
export async function startApp(env = {}, capabilities = {}, options = {}) {
  const binary = options.binary ?? BINARY;
  if (!BINARY) throw new Error("QW_BINARY is not set: run the tests through scripts/e2e");
  const home = options.home ?? mkdtempSync(join(tmpdir(), "quillowind-e2e-"));
  if (homesInUse.has(home)) throw new Error(`${home} is the home of an application that still runs: quit it first`);
  const port = await freePort();
  const childEnv = privateEnv(home, env);
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: childEnv,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let driverLog = "";
  driverProcess.stderr.on("data", (d) => (driverLog += d));
  await waitForDriver(port, driverProcess);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: "quillowind",
      "webkitgtk:browserOptions": { binary, args: ["--automation", ...(options.args ?? [])] },
      ...capabilities,
    })
    .build();
  const app = new App(driver, driverProcess, home, () => driverLog);
  homesInUse.add(home);
  await app.waitForPages();
  if (!options.firstRun) await app.markTourDone();
  return app;
}

export class App {
  constructor(driver, driverProcess, home, log) {
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.home = home;
    this.log = log;
  }

  // Window handles by the label the shell injected into each page.
  async handles() {
    const out = {};
    for (const handle of await this.driver.getAllWindowHandles()) {
      await this.driver.switchTo().window(handle);
      out[await this.driver.executeScript("return window.__QW_LABEL__")] = handle;
    }
    return out;
  }

  async waitForPages() {
    for (let i = 0; i < 100; i++) {
      const handles = await this.driver.getAllWindowHandles();
      if (handles.length >= 2) {
        let loaded = 0;
        for (const h of handles) {
          await this.driver.switchTo().window(h);
          if ((await this.driver.executeScript("return document.readyState")) === "complete") loaded++;
        }
        if (loaded === handles.length) return;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error("the pages did not load");
  }

  // Saves the tour as done, as its Skip would, and waits until the main page has no tour
  // drawn: the page may have opened it before the saved settings reached it.
  async markTourDone() {
    const read = await this.call("main", "get_settings");
    if (read.status !== 200) throw new Error(`get_settings: ${read.text}`);
    const settings = JSON.parse(read.text);
    if (!settings.tourDone) {
      const saved = await this.call("main", "save_settings", { value: { ...settings, tourDone: true } });
      if (saved.status !== 200) throw new Error(`save_settings: ${saved.text}`);
    }
    // Absent for a few checks in a row: a tour whose question was still on its way when the
    // settings changed would show up between two of them, and close again.
    let absentFor = 0;
    await eventually(async () => {
      const drawn = await this.driver.executeScript('return document.querySelector("[data-tour-layer]") !== null');
      absentFor = drawn ? 0 : absentFor + 1;
      return absentFor >= 5;
    });
  }

  async inWindow(label) {
    const handles = await this.handles();
    if (!handles[label]) throw new Error(`no window ${label}`);
    await this.driver.switchTo().window(handles[label]);
  }

  // Calls a command from the page of `label` exactly as the page's bridge does, and resolves
  // with { status, type, text }.
  async call(label, name, args = {}, { origin } = {}) {
    await this.inWindow(label);
    return this.driver.executeAsyncScript(
      `const [name, args, done] = arguments;
       fetch("ipc://localhost/" + encodeURIComponent(name), {
         method: "POST",
         headers: { "Content-Type": "application/json" },
         body: new TextEncoder().encode(JSON.stringify(args)),
       }).then(async (r) => done({ status: r.status, type: r.headers.get("content-type"), text: await r.text() }))
         .catch((e) => done({ status: 0, type: null, text: String(e) }));`,
      name,
      args,
    );
  }

  // Starts a command from the page of `label` as `call` does, without waiting for its answer,
  // so that several can be in flight at once. Resolves with a function that waits at most
  // `limit` ms for the answer: { status, type, text }, or null when none came in time.
  async begin(label, name, args = {}) {
    await this.inWindow(label);
    const index = await this.driver.executeScript(
      `const [name, args] = arguments;
       window.__qwCalls = window.__qwCalls || [];
       const slot = { answer: null };
       window.__qwCalls.push(slot);
       fetch("ipc://localhost/" + encodeURIComponent(name), {
         method: "POST",
         headers: { "Content-Type": "application/json" },
         body: new TextEncoder().encode(JSON.stringify(args)),
       }).then(async (r) => (slot.answer = { status: r.status, type: r.headers.get("content-type"), text: await r.text() }))
         .catch((e) => (slot.answer = { status: 0, type: null, text: String(e) }));
       return window.__qwCalls.length - 1;`,
      name,
      args,
    );
    return async (limit = 15000) => {
      const until = Date.now() + limit;
      for (;;) {
        await this.inWindow(label);
        const answer = await this.driver.executeScript("return window.__qwCalls[arguments[0]].answer", index);
        if (answer || Date.now() >= until) return answer;
        await new Promise((r) => setTimeout(r, 50));
      }
    };
  }

  // Calls a command with raw bytes as its body and extra request headers, as the page's bridge
  // sends a picture. Resolves with { status, type, text }.
  async callRaw(label, name, bytes, headers = {}) {
    await this.inWindow(label);
    return this.driver.executeAsyncScript(
      `const [name, bytes, headers, done] = arguments;
       fetch("ipc://localhost/" + encodeURIComponent(name), {
         method: "POST",
         headers: { "Content-Type": "application/octet-stream", ...headers },
         body: new Uint8Array(bytes),
       }).then(async (r) => done({ status: r.status, type: r.headers.get("content-type"), text: await r.text() }))
         .catch((e) => done({ status: 0, type: null, text: String(e) }));`,
      name,
      [...bytes],
      headers,
    );
  }

  // Keeps the payload of every event `name` that the page of `label` receives from now on;
  // resolves with a function that reads them in the order they came.
  async watchEvents(label, name) {
    await this.inWindow(label);
    await this.driver.executeScript(
      `const name = arguments[0];
       window.__qwSeen = window.__qwSeen || {};
       window.__qwSeen[name] = [];
       const deliver = window.__qwEvent;
       window.__qwEvent = (event, payload) => {
         if (event === name) window.__qwSeen[name].push(payload);
         return deliver(event, payload);
       };`,
      name,
    );
    return async () => {
      await this.inWindow(label);
      return this.driver.executeScript("return window.__qwSeen[arguments[0]]", name);
    };
  }

  // The application's top-level X windows with their titles and map state. A window exists on
  // the X server once it was first shown; GTK's hidden client-leader window is left out.
  // A window destroyed while the tools look at it (a dying page's, another program's) fails
  // them with BadWindow: the look is taken again.
  xWindows() {
    for (let attempt = 1; ; attempt++) {
      try {
        return this.#xWindowsOnce();
      } catch (error) {
        if (attempt >= 5 || !/BadWindow/.test(String(error.stderr ?? error.message))) throw error;
      }
    }
  }

  #xWindowsOnce() {
    const ids = execFileSync("xdotool", ["search", "--classname", "quillowind"], {
      encoding: "utf8",
    })
      .split("\n")
      .filter(Boolean)
      .filter((id) =>
        /= _NET_WM_WINDOW_TYPE_/.test(
          execFileSync("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"], { encoding: "utf8" }),
        ),
      );
    return ids.map((id) => {
      const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
      const title = execFileSync("xdotool", ["getwindowname", id], { encoding: "utf8" }).trim();
      return { id, title, mapped: /Map State: IsViewable/.test(info) };
    });
  }

  // The sizes ("64 x 64") of the icons that the X window `id` carries for task switchers and
  // panels; none when it has no icon of its own and the window manager shows its generic one.
  xIcons(id) {
    const text = execFileSync("xprop", ["-id", id, "_NET_WM_ICON"], { encoding: "utf8" });
    return [...text.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]} x ${m[2]}`);
  }

  // Saves what the current window shows as `name` (a PNG) for people to look at (see
  // saveArtifact). Resolves with the file's path.
  async screenshot(name) {
    // The picture is the last frame WebKit painted, which may still show the page from before
    // its latest change: let two frames pass first (or a moment, should none come).
    await this.driver.executeAsyncScript(`const done = arguments[0];
      const timer = setTimeout(done, 1000);
      requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); done(); }));`);
    return saveArtifact(name, Buffer.from(await this.driver.takeScreenshot(), "base64"));
  }

  // Where the centre of `element` (a WebDriver element of the current window's page) is on the
  // screen: the page's X window is the mapped one of the page's size.
  async screenPoint(element) {
    const { rect, width, height } = await this.driver.executeScript(
      `const r = arguments[0].getBoundingClientRect();
       return { rect: [r.x + r.width / 2, r.y + r.height / 2], width: innerWidth, height: innerHeight };`,
      element,
    );
    for (const { id, mapped } of this.xWindows()) {
      if (!mapped) continue;
      const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
      const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
      if (read("Width") !== width || read("Height") !== height) continue;
      return {
        x: Math.round(read("Absolute upper-left X") + rect[0]),
        y: Math.round(read("Absolute upper-left Y") + rect[1]),
      };
    }
    throw new Error("no mapped window of the page's size");
  }

  // Clicks `element` (a WebDriver element of the current window's page) with the X server's own
  // pointer: the user's click as the program receives it, not one the driver makes up.
  async realClick(element) {
    const { x, y } = await this.screenPoint(element);
    execFileSync("xdotool", ["mousemove", String(x), String(y), "click", "1"]);
  }

  // Drags from `from` to `to` (WebDriver elements) with the X server's own pointer, in small
  // steps, as a hand on a mouse would.
  async pointerDrag(from, to) {
    const start = await this.screenPoint(from);
    const end = await this.screenPoint(to);
    const xdotool = (...args) => execFileSync("xdotool", args.map(String));
    xdotool("mousemove", start.x, start.y, "mousedown", 1);
    for (let step = 1; step <= 12; step++) {
      xdotool(
        "mousemove",
        Math.round(start.x + ((end.x - start.x) * step) / 12),
        Math.round(start.y + ((end.y - start.y) * step) / 12),
      );
      await new Promise((r) => setTimeout(r, 40));
    }
    await new Promise((r) => setTimeout(r, 150));
    xdotool("mouseup", 1);
  }

  // The program's process. The driver starts a small parent that runs the program as its one
  // child (and starts it again after a crash): the driver's grandchild.
  pid() {
    const [pid] = childPids(this.driverProcess.pid).flatMap(childPids).filter(alive);
    if (!pid) throw new Error("the application is not running");
    return pid;
  }

  // What the application wrote to its log file so far.
  logText() {
    return readFileSync(
      join(this.home, "state", "app.quillowind.desktop", "logs", "quillowind.log"),
      "utf8",
    );
  }

  // Asks the window titled `title` to close, as a window manager's close button would.
  requestClose(title) {
    execFileSync(XCLOSE, [title]);
  }

  // Ends the application; `keepHome` leaves its data for a later `startApp` with `home`.
  async quit({ keepHome = false } = {}) {
    // The application is the driver's child, and the program that child's. Should either
    // outlive the session (the driver is usually the one to end it), it would keep the driver's
    // output pipe open and the test process waiting for ever: end them here too, the parent
    // first, which passes it on to the program.
    const parents = childPids(this.driverProcess.pid);
    const app = [...parents, ...parents.flatMap(childPids)];
    try {
      await this.driver.quit();
    } catch {
      // the session may already be gone
    }
    this.driverProcess.kill();
    for (const pid of app) await endProcess(pid);
    this.driverProcess.stderr?.destroy();
    homesInUse.delete(this.home);
    if (!keepHome) await removeHome(this.home);
  }
}

// Saves `bytes` as `name` for people to look at, outside the work tree: in $QW_ARTIFACTS, else
// a folder in the temporary directory. Returns the file's path.
export function saveArtifact(name, bytes) {
  const dir = process.env.QW_ARTIFACTS || join(tmpdir(), "quillowind-e2e-artifacts");
  mkdirSync(dir, { recursive: true });
  const file = join(dir, name);
  writeFileSync(file, bytes);
  return file;
}

// Removes an application's scratch home. Its web processes may still write into it for a moment
// after the application ended, so each attempt walks the tree afresh; rmSync's own retries would
// only try the directory that was refilled again, never the new file in it, sleeping longer each
// time (more than two minutes for 50 retries) while the test process can do nothing else.
export async function removeHome(home) {
  for (let attempt = 1; ; attempt++) {
    try {
      rmSync(home, { recursive: true, force: true });
      return;
    } catch (error) {
      if (attempt === 50) throw error;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// The processes `pid` started, and the whole tree below and including it; a process's name as
// the kernel keeps it (15 characters at most: "WebKitWebProces").
export function childPids(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map(Number);
  } catch {
    return []; // pgrep answers 1 when there is none
  }
}

export const processTree = (pid) => [pid, ...childPids(pid).flatMap(processTree)];
export const processName = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

// A process that has ended but was not yet reaped (by a parent that is busy, or by init after
// its parent died) no longer runs.
export function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// Asks a process to end (the application quits cleanly on SIGTERM), then insists.
async function endProcess(pid) {
  if (!alive(pid)) return;
  process.kill(pid, "SIGTERM");
  for (let i = 0; i < 60 && alive(pid); i++) await new Promise((r) => setTimeout(r, 50));
  if (alive(pid)) process.kill(pid, "SIGKILL");
}

// A stand-in default browser, registered through the XDG MIME defaults, that writes down
// every address it is asked to open.
export function fakeBrowser() {
  const root = mkdtempSync(join(tmpdir(), "quillowind-browser-"));
  const log = join(root, "opened.txt");
  const script = join(root, "browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const data = join(root, "data");
  const config = join(root, "config");
  mkdirSync(join(data, "applications"), { recursive: true });
  mkdirSync(config, { recursive: true });
  const schemes = ["http", "https", "mailto", "tel", "file"];
  writeFileSync(
    join(data, "applications", "qw-fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\n` +
      `MimeType=${schemes.map((s) => `x-scheme-handler/${s}`).join(";")};\n`,
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    `[Default Applications]\n${schemes.map((s) => `x-scheme-handler/${s}=qw-fake-browser.desktop`).join("\n")}\n`,
  );
  const opened = () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
  return { env: { XDG_DATA_DIRS: `${data}:/usr/share`, XDG_CONFIG_HOME: config }, opened };
}

export async function eventually(check, { tries = 100, delay = 50 } = {}) {
  let last;
  for (let i = 0; i < tries; i++) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, delay));
  }
  throw last ?? new Error("condition not met in time");
}
