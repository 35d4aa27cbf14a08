// The tray of the real application: in an XEmbed system tray (trayer), and as an indicator
// registered with a stand-in StatusNotifier watcher on a private session bus. Where the exit
// code matters the application is started directly, without the driver; a dictation from the
// tray's menu goes through the driver, a local speech server and the virtual microphone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { alive, eventually, privateEnv, removeHome, startApp } from "./lib/harness.mjs";
import { embeddedIcon, info, isMapped, run, search, start, startTrayer } from "./lib/tray.mjs";
import { speak, startSpeechServer, useProvider } from "./lib/dictation.mjs";

const BINARY = process.env.QW_BINARY;
const XCLOSE = process.env.QW_XCLOSE;
const WATCHER = BINARY && join(dirname(BINARY), "qw-sni-watcher");

// The application with data folders of its own.
function launch(t, env = {}) {
  if (!BINARY) throw new Error("QW_BINARY is not set: run the tests through scripts/e2e");
  const home = mkdtempSync(join(tmpdir(), "quillowind-tray-"));
  const app = start(BINARY, [], privateEnv(home, { LANG: "en_US.UTF-8", ...env }));
  t.after(async () => {
    await app.stop();
    // A folder its web processes keep filling for longer is left in the temporary directory
    // rather than failing the test (and skipping the cleanup of everything registered after it).
    try {
      await removeHome(home);
    } catch (error) {
      t.diagnostic(`left ${home} behind: ${error.message}`);
    }
  });
  return app;
}

// The main window: the application's normal top-level window titled "Quillowind".
function mainWindow() {
  return search(["--classname", "^quillowind$"]).find(
    (id) =>
      run("xdotool", ["getwindowname", id]).trim() === "Quillowind" &&
      /_NET_WM_WINDOW_TYPE_NORMAL/.test(run("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"])),
  );
}

function mainMapped() {
  const id = mainWindow();
  return Boolean(id) && isMapped(id);
}

// The application's open popup menus.
function openMenus() {
  return search(["--onlyvisible", "--classname", "^quillowind$"]).filter((id) =>
    /_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(run("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"])),
  );
}

function clickOn(id, button) {
  const text = info(id);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  const x = num("Absolute upper-left X") + Math.floor(num("Width") / 2);
  const y = num("Absolute upper-left Y") + Math.floor(num("Height") / 2);
  run("xdotool", ["mousemove", String(x), String(y), "click", String(button)]);
}

// The close request walks the window tree, which a menu or tooltip window that is just going
// away can upset: try again then.
async function closeMain() {
  for (let i = 0; ; i++) {
    try {
      execFileSync(XCLOSE, ["Quillowind"], { stdio: "ignore" });
      return;
    } catch (e) {
      if (i === 4) throw e;
      await sleep(200);
    }
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Right-clicks the icon and waits until its menu is open and holds the keyboard.
async function openMenu(icon) {
  clickOn(icon, 3);
  await eventually(() => openMenus().length === 1);
  await sleep(300);
}

// Chooses the menu's nth item (separators do not count) with the keyboard.
async function chooseFromMenu(icon, nth) {
  await openMenu(icon);
  run("xdotool", ["key", ...Array(nth).fill("Down"), "Return"]);
  await eventually(() => openMenus().length === 0);
}

test("in an XEmbed system tray", async (t) => {
  startTrayer(t);
  const app = launch(t);

  const icon = await eventually(embeddedIcon, { tries: 200 });
  await t.test("the icon is embedded and its tooltip reads ready", () => {
    // The tooltip's text is also the icon window's title, which is what X lets a test read.
    assert.equal(run("xdotool", ["getwindowname", icon]).trim(), "Quillowind — ready");
  });

  await eventually(mainMapped, { tries: 200 });
  await closeMain();
  await eventually(() => !mainMapped());

  await t.test("a right click opens the menu and leaves the window closed", async () => {
    await openMenu(icon);
    run("xdotool", ["key", "Escape"]);
    await eventually(() => openMenus().length === 0);
    assert.equal(mainMapped(), false);
  });

  await t.test("a left click brings the closed main window back", async () => {
    clickOn(icon, 1);
    await eventually(mainMapped);
    assert.equal(openMenus().length, 0);
  });

  await t.test("after closing main again, the menu's open item brings it back", async () => {
    await closeMain();
    await eventually(() => !mainMapped());
    await openMenu(icon);
    run("xdotool", ["key", "Down", "Return"]); // the first item: "Open Quillowind"
    await eventually(mainMapped);
  });

  await t.test("the menu's last item quits with exit code 0", async () => {
    await openMenu(icon);
    run("xdotool", ["key", "Up", "Return"]); // from nothing selected, Up picks the last item
    const ended = await Promise.race([app.exited, new Promise((r) => setTimeout(r, 10000))]);
    assert.deepEqual(ended, { code: 0, signal: null }, app.output());
  });
});

test("a dictation from the menu of an XEmbed tray icon", async (t) => {
  const speech = await startSpeechServer("Hello from the tray.");
  t.after(() => speech.close());
  startTrayer(t);
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  useProvider(app, speech.baseUrl);

  const icon = await eventually(embeddedIcon, { tries: 200 });
  const tooltip = () => run("xdotool", ["getwindowname", icon]).trim();
  assert.equal(tooltip(), "Quillowind — ready");

  await chooseFromMenu(icon, 3); // "Start dictation"
  await eventually(() => tooltip() === "Quillowind — listening", { tries: 200 });
  await speak("hello from the tray");
  await chooseFromMenu(icon, 3); // "Stop dictation"
  await eventually(() => speech.requests.length === 1, { tries: 200 });
  await eventually(() => tooltip() === "Quillowind — ready", { tries: 200 });
});

// A session bus of our own, with the stand-in watcher on it. The caller stops it after the
// application, which would otherwise see its bus vanish.
async function privateBus() {
  const daemon = start("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"],
    process.env);
  const address = (await daemon.line(/^unix:/)).trim();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const watcher = start(WATCHER, [], env);
  await watcher.line(/^ready$/);
  return {
    env,
    watcher,
    async stop() {
      await watcher.stop();
      await daemon.stop();
    },
  };
}

// The indicator's menu as a panel reads it: each entry's id, label (or "---") and shortcut.
function menuLayout(env, item, menuPath) {
  const out = run("gdbus", ["call", "--session", "--dest", item.name, "--object-path", menuPath,
    "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"], env);
  const entries = [];
  for (const m of out.matchAll(/<\((\d+), \{(.*?)\}, @av \[\]\)>/g)) {
    const props = m[2];
    const label = /'label': <'([^']*)'>/.exec(props)?.[1];
    entries.push({
      id: Number(m[1]),
      text: /'type': <'separator'>/.test(props) ? "---" : label,
      shortcut: /'shortcut': <(\[\[.*?\]\])>/.exec(props)?.[1] ?? null,
      // A panel greys out, and does not let the user choose, an entry that is not enabled.
      enabled: !/'enabled': <false>/.test(props),
    });
  }
  return entries;
}

function itemProperty(env, item, name) {
  const out = run("gdbus", ["call", "--session", "--dest", item.name, "--object-path", item.path,
    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name], env);
  // "(<'text'>,)", or "(<objectpath '/path'>,)" for the menu's path
  return /'([^']*)'/.exec(out)[1];
}

function chooseItem(env, item, menuPath, id) {
  run("gdbus", ["call", "--session", "--dest", item.name, "--object-path", menuPath,
    "--method", "com.canonical.dbusmenu.Event", "--", String(id), "clicked", "<0>", "0"], env);
}

// Quitting may end the process before the menu has answered the click.
function chooseQuit(env, item, menuPath, id) {
  try {
    chooseItem(env, item, menuPath, id);
  } catch {
    // the exit code below tells whether the click arrived
  }
}

async function registeredItem(watcher, app) {
  let line;
  try {
    line = await watcher.line(/^item /);
  } catch {
    const output = typeof app.output === "function" ? app.output() : app.log();
    throw new Error(`no item registered with the watcher:\n${watcher.output()}\n${output}`);
  }
  const [, name, path] = line.split(" ");
  return { name, path };
}

test("as an indicator of a StatusNotifier host", async (t) => {
  const { env, watcher, stop } = await privateBus();
  const app = launch(t, { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS });
  t.after(stop);
  const item = await registeredItem(watcher, app);
  const menuPath = itemProperty(env, item, "Menu");

  await t.test("the indicator registers with its title and its five entries", async () => {
    assert.equal(itemProperty(env, item, "Id"), "quillowind-tray");
    assert.equal(itemProperty(env, item, "Title"), "Quillowind — ready");
    const layout = await eventually(() => {
      const entries = menuLayout(env, item, menuPath);
      return entries.length === 5 && entries;
    });
    assert.deepEqual(
      layout.map((e) => e.text),
      ["Open Quillowind", "Settings", "Start dictation", "---", "Quit Quillowind"],
    );
    assert.equal(layout[1].shortcut, "[['Control', 'comma']]");
    assert.equal(layout[0].shortcut, null);
  });

  const ids = Object.fromEntries(menuLayout(env, item, menuPath).map((e) => [e.text, e.id]));

  await t.test("after main is closed, the open item brings it back", async () => {
    await eventually(mainMapped, { tries: 200 });
    await closeMain();
    await eventually(() => !mainMapped());
    chooseItem(env, item, menuPath, ids["Open Quillowind"]);
    await eventually(mainMapped);
  });

  await t.test("quit ends the process with exit code 0", async () => {
    chooseQuit(env, item, menuPath, ids["Quit Quillowind"]);
    const ended = await Promise.race([app.exited, new Promise((r) => setTimeout(r, 10000))]);
    assert.deepEqual(ended, { code: 0, signal: null }, app.output());
  });
});

test("in a Chinese session the indicator speaks Chinese", async (t) => {
  const { env, watcher, stop } = await privateBus();
  const app = launch(t, { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS, LANG: "zh_CN.UTF-8" });
  t.after(stop);
  const item = await registeredItem(watcher, app);
  const menuPath = itemProperty(env, item, "Menu");
  assert.equal(itemProperty(env, item, "Title"), "澜笺 · 就绪");
  const layout = await eventually(() => {
    const entries = menuLayout(env, item, menuPath);
    return entries.length === 5 && entries;
  });
  assert.deepEqual(
    layout.map((e) => e.text),
    ["打开澜笺", "设置", "开始语音输入", "---", "退出澜笺"],
  );
});

// The program on a private bus with an indicator watcher, dictating to a loopback provider that
// answers `text`: its indicator item and that item's menu.
async function indicatorApp(t, text) {
  const speech = await startSpeechServer(text);
  t.after(() => speech.close());
  const { env, watcher, stop } = await privateBus();
  const app = await startApp({
    LANG: "en_US.UTF-8",
    DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS,
  });
  t.after(() => app.quit());
  t.after(stop);
  useProvider(app, speech.baseUrl);
  const item = await registeredItem(watcher, app);
  return { speech, env, app, item, menuPath: itemProperty(env, item, "Menu") };
}

test("a dictation from the indicator's menu", async (t) => {
  const { speech, env, app, item, menuPath } = await indicatorApp(t, "Hello from the indicator.");
  const idleIcon = itemProperty(env, item, "IconName");
  const dictate = () => menuLayout(env, item, menuPath)[2];
  const state = () => ({
    item: dictate().text,
    title: itemProperty(env, item, "Title"),
    recordingIcon: itemProperty(env, item, "IconName") !== idleIcon,
  });
  assert.equal(dictate().text, "Start dictation");

  chooseItem(env, item, menuPath, dictate().id);
  const listening = {
    item: "Stop dictation",
    title: "Quillowind — listening",
    recordingIcon: true,
  };
  await eventually(() => assert.deepEqual(state(), listening) ?? true, { tries: 200 });
  await speak("hello from the indicator");
  chooseItem(env, item, menuPath, dictate().id);
  await eventually(() => speech.requests.length === 1, { tries: 200 });
  const ready = { item: "Start dictation", title: "Quillowind — ready", recordingIcon: false };
  await eventually(() => assert.deepEqual(state(), ready) ?? true, { tries: 200 });
});

// While the quit waits for the dictation under way, the program takes no new one: the indicator
// says it is saving, and its dictate item is not offered.
test("while a quit saves the dictation, the indicator offers no new one", async (t) => {
  const { speech, env, app, item, menuPath } = await indicatorApp(t, "Saved before the quit.");
  const entries = () => menuLayout(env, item, menuPath);
  const dictate = entries()[2];
  assert.equal(dictate.text, "Start dictation");
  assert.equal(dictate.enabled, true);

  // The provider holds its answer, so the quit has a dictation to wait for.
  speech.delay(8000);
  chooseItem(env, item, menuPath, dictate.id);
  await eventually(() => entries()[2].text === "Stop dictation", { tries: 200 });
  await speak("saved before the quit");
  const pid = app.pid();
  chooseQuit(env, item, menuPath, entries().find((e) => e.text === "Quit Quillowind").id);
  await eventually(() => speech.requests.length === 1, { tries: 300 });
  const saving = await eventually(() => {
    const title = itemProperty(env, item, "Title");
    return /saving/.test(title) && title;
  }, { tries: 200 });
  assert.equal(saving, "Quillowind — saving your dictation before quitting");
  assert.deepEqual(
    { text: entries()[2].text, enabled: entries()[2].enabled },
    { text: "Start dictation", enabled: false },
    "the dictate item is not offered while saving",
  );
  await eventually(() => !alive(pid), { tries: 400 });
});
