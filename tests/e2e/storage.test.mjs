// Storage at start-up, in the real application: the database is created in the data folder,
// migrated and seeded, and the log says where the database and the recordings live. A data
// folder moved to another disk, with a link left in its place, is used through the link; a link
// to anything but a folder of the user's own ends start-up with the reason.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import {
  existsSync,
  linkSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  realpathSync,
  renameSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp, eventually, privateEnv, removeHome, saveArtifact } from "./lib/harness.mjs";
import { sleep, speak, startDictationApp } from "./lib/dictation.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";

const sql = (file, query) =>
  execFileSync("sqlite3", ["-readonly", file, query], { encoding: "utf8" }).trim();

// A start on `home` that must end with a failure; its output, to read why.
function startThatFails(home) {
  const run = spawnSync(process.env.QW_BINARY, [], {
    env: privateEnv(home, { LANG: "en_US.UTF-8" }),
    encoding: "utf8",
    timeout: 60_000,
  });
  assert.notEqual(run.status, 0, run.stderr);
  return run;
}

test("a first start creates, migrates and seeds the database", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());

  const dataDir = join(app.home, "data", "app.quillowind.desktop");
  const file = join(dataDir, "quillowind.sqlite3");
  const recordings = join(dataDir, "recordings");
  assert.ok(existsSync(file), "the database file exists");
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(dataDir).mode & 0o777, 0o700);
  assert.ok(statSync(recordings).isDirectory());

  assert.equal(sql(file, "SELECT version || ':' || description || ':' || success || ':' || length(checksum) FROM _migrations ORDER BY version"),
    "1:init:1:48\n2:usage:1:48");
  assert.equal(sql(file, "SELECT preset || '|' || name || '|' || api_key || '|' || model FROM providers"),
    "quillowind|Quillowind||qwen-audio-3.1-asr-flash");
  const settings = JSON.parse(sql(file, "SELECT value FROM settings WHERE key = 'app'"));
  assert.equal(settings.defaultTranscriptionProviderId, sql(file, "SELECT id FROM providers"));
  assert.notEqual(sql(file, "SELECT value FROM settings WHERE key = 'usage_backfilled'"), "");

  const log = await eventually(() => {
    const text = app.logText();
    return text.includes("recordings: ") && text;
  });
  assert.ok(log.includes(`database: ${file}`), log);
  assert.ok(log.includes(`recordings: ${recordings}`), log);
  assert.ok(!log.includes("recording(s) with no history entry"), log);
});

test("a database file that is a link to a file elsewhere ends start-up, saying where it leads, and nothing is written there", async (t) => {
  for (const make of [
    // A database of the user's, and a name that holds nothing yet.
    (elsewhere) => {
      const file = join(elsewhere, "kept.sqlite3");
      execFileSync("sqlite3", [file, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');"]);
      return file;
    },
    (elsewhere) => join(elsewhere, "missing.sqlite3"),
  ]) {
    const home = mkdtempSync(join(tmpdir(), "quillowind-e2e-"));
    t.after(() => removeHome(home));
    const dataDir = join(home, "data", "app.quillowind.desktop");
    const elsewhere = join(home, "elsewhere");
    mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    mkdirSync(elsewhere);
    const target = make(elsewhere);
    const before = readdirSync(elsewhere);
    const bytes = existsSync(target) ? readFileSync(target) : null;
    const file = join(dataDir, "quillowind.sqlite3");
    symlinkSync(target, file);

    const run = startThatFails(home);
    // Said in the language start-up speaks until the stored settings are read.
    assert.ok(
      run.stderr.includes(`Failed to setup app: 数据库出错：${file} 是指向 ${target} 的符号链接，数据库不经由链接打开\n`),
      run.stderr,
    );
    assert.deepEqual(readdirSync(elsewhere), before, "nothing made beside the target");
    if (bytes) assert.deepEqual(readFileSync(target), bytes);
    assert.ok(lstatSync(file).isSymbolicLink());
    const left = readdirSync(dataDir);
    for (const name of ["quillowind.sqlite3-wal", "quillowind.sqlite3-shm", "recordings", "recordings-to-set-aside"])
      assert.ok(!left.includes(name), `${name} in ${left}`);
  }
});

test("a database, or a file kept beside it, that is no file of its own ends start-up, naming it and saying why", async (t) => {
  const notByLink = "数据库不经由链接打开";
  for (const { what, name, make, why } of [
    {
      what: "the database, a second name of a database elsewhere",
      name: "quillowind.sqlite3",
      make: (at, elsewhere) => linkSync(join(elsewhere, "kept.sqlite3"), at),
      why: `是硬链接（同一文件共有 2 个名字），${notByLink}`,
    },
    {
      what: "the database, a second name of an empty file elsewhere",
      name: "quillowind.sqlite3",
      make: (at, elsewhere) => linkSync(join(elsewhere, "empty"), at),
      why: `是硬链接（同一文件共有 2 个名字），${notByLink}`,
    },
    {
      what: "-shm, a second name of a file elsewhere",
      name: "quillowind.sqlite3-shm",
      make: (at, elsewhere) => linkSync(join(elsewhere, "notes.txt"), at),
      why: `是硬链接（同一文件共有 2 个名字），${notByLink}`,
    },
    {
      what: "-wal, a symbolic link",
      name: "quillowind.sqlite3-wal",
      make: (at, elsewhere) => symlinkSync(join(elsewhere, "notes.txt"), at),
      why: (elsewhere) => `是指向 ${join(elsewhere, "notes.txt")} 的符号链接，${notByLink}`,
    },
    {
      what: "-journal, a symbolic link",
      name: "quillowind.sqlite3-journal",
      make: (at, elsewhere) => symlinkSync(join(elsewhere, "notes.txt"), at),
      why: (elsewhere) => `是指向 ${join(elsewhere, "notes.txt")} 的符号链接，${notByLink}`,
    },
    {
      what: "a folder in the database's place",
      name: "quillowind.sqlite3",
      make: (at) => mkdirSync(at),
      why: "是文件夹而不是文件，数据库无法从中打开",
    },
  ])
    await t.test(what, async () => {
      const home = mkdtempSync(join(tmpdir(), "quillowind-e2e-"));
      t.after(() => removeHome(home));
      const dataDir = join(home, "data", "app.quillowind.desktop");
      const elsewhere = join(home, "elsewhere");
      mkdirSync(dataDir, { recursive: true, mode: 0o700 });
      mkdirSync(elsewhere);
      execFileSync("sqlite3", [join(elsewhere, "kept.sqlite3"), "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');"]);
      writeFileSync(join(elsewhere, "empty"), "");
      writeFileSync(join(elsewhere, "notes.txt"), "mine");
      const before = Object.fromEntries(readdirSync(elsewhere).map((n) => [n, readFileSync(join(elsewhere, n))]));
      const at = join(dataDir, name);
      make(at, elsewhere);

      const run = startThatFails(home);
      // Said in the language start-up speaks until the stored settings are read.
      const reason = typeof why === "function" ? why(elsewhere) : why;
      assert.ok(run.stderr.includes(`Failed to setup app: 数据库出错：${at} ${reason}\n`), run.stderr);
      const after = Object.fromEntries(readdirSync(elsewhere).map((n) => [n, readFileSync(join(elsewhere, n))]));
      assert.deepEqual(after, before, "nothing elsewhere made or changed");
      assert.ok(!readdirSync(dataDir).includes("recordings-to-set-aside"), readdirSync(dataDir).join(" "));
    });
});

// A scratch home whose data folder is a link to `target` (made by `make`).
function homeWithLinkedDataFolder(make) {
  const home = mkdtempSync(join(tmpdir(), "quillowind-e2e-"));
  mkdirSync(join(home, "data"));
  const target = make(home);
  const dataDir = join(home, "data", "app.quillowind.desktop");
  symlinkSync(target, dataDir);
  return { home, target, dataDir };
}

test("a data folder linked to a folder of the user's own is used through the link, with the mode the user gave it", async (t) => {
  const { home, target, dataDir } = homeWithLinkedDataFolder((home) => {
    const disk = join(home, "disk", "quillowind");
    mkdirSync(disk, { recursive: true, mode: 0o755 });
    writeFileSync(join(disk, "README"), "moved here");
    return disk;
  });
  const app = await startApp({ LANG: "en_US.UTF-8" }, {}, { home });
  t.after(() => app.quit());

  const file = join(target, "quillowind.sqlite3");
  assert.ok(existsSync(file), "the database is on the other disk");
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(sql(file, "SELECT COUNT(*) FROM _migrations"), "2");
  assert.ok(statSync(join(target, "recordings")).isDirectory());
  assert.equal(statSync(join(target, "recordings")).mode & 0o777, 0o700);
  assert.equal(statSync(target).mode & 0o777, 0o755);
  assert.equal(readFileSync(join(target, "README"), "utf8"), "moved here");
  assert.ok(lstatSync(dataDir).isSymbolicLink());
  const log = await eventually(() => app.logText().includes("recordings: ") && app.logText());
  // Named by where it is: the link may lead elsewhere later, the running copy's folder does not.
  assert.ok(log.includes(`database: ${join(realpathSync(target), "quillowind.sqlite3")}`), log);
  const read = await app.call("main", "get_settings");
  assert.equal(read.status, 200, read.text);
});

test("a data folder linked to anything but a folder ends start-up, saying why", async (t) => {
  const { home, target, dataDir } = homeWithLinkedDataFolder((home) => {
    const notes = join(home, "notes.txt");
    writeFileSync(notes, "mine");
    return notes;
  });
  t.after(() => removeHome(home));
  const run = startThatFails(home);
  assert.ok(
    run.stderr.includes(
      `Failed to setup app: could not create ${dataDir}: it is a symbolic link to ${target}, which is not a folder`,
    ),
    run.stderr,
  );
  assert.equal(readFileSync(target, "utf8"), "mine");
  assert.ok(lstatSync(dataDir).isSymbolicLink());
});

test("a data folder link changed while the program runs leaves it working in the folder it claimed", async (t) => {
  const { home, target, dataDir } = homeWithLinkedDataFolder((home) => {
    const first = join(home, "disk", "first");
    mkdirSync(first, { recursive: true, mode: 0o700 });
    return first;
  });
  const app = await startApp({ LANG: "en_US.UTF-8" }, {}, { home });
  t.after(() => app.quit());
  const file = join(target, "quillowind.sqlite3");
  // Enough history that questions asked together keep every connection of the program busy,
  // so that it opens new ones after the change.
  execFileSync("sqlite3", [
    file,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
     INSERT INTO usage (id, created_at, words, duration_ms)
     SELECT 'u' || i, strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || (i % 700) || ' days'), 3, 1000 FROM n;`,
  ]);
  const months = JSON.parse((await app.call("main", "usage_months")).text);
  assert.ok(months.length > 12, JSON.stringify(months));

  const second = join(home, "disk", "second");
  mkdirSync(second, { mode: 0o700 });
  symlinkSync(second, `${dataDir}.new`);
  renameSync(`${dataDir}.new`, dataDir);

  await app.inWindow("main");
  const answers = await app.driver.executeAsyncScript(
    `const done = arguments[0];
     const call = (name, args) =>
       fetch("ipc://localhost/" + name, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args) })
         .then(async (r) => ({ status: r.status, text: await r.text() }));
     Promise.all([...Array(16)].map((_, i) => call(i % 2 ? "usage_months" : "take_stats", {}))).then(done);`,
  );
  for (const [i, answer] of answers.entries()) {
    assert.equal(answer.status, 200, answer.text);
    if (i % 2) assert.deepEqual(JSON.parse(answer.text), months);
  }
  const settings = JSON.parse((await app.call("main", "get_settings")).text);
  const saved = await app.call("main", "save_settings", { value: { ...settings, showShortcutHelp: !settings.showShortcutHelp } });
  assert.equal(saved.status, 200, saved.text);
  assert.equal(JSON.parse(sql(file, "SELECT value FROM settings WHERE key = 'app'")).showShortcutHelp, !settings.showShortcutHelp);
  assert.deepEqual(readdirSync(second), [], "nothing made where the link leads now");
});

test("a data folder moved while the program runs: the user is told, the dictation under way keeps its take and its recording together in the moved folder, a new one is refused, nothing is written by the old name, and the program quits when told", async (t) => {
  const { app } = await startDictationApp(t, "Kept together in the moved folder.");
  const old = join(app.home, "data", "app.quillowind.desktop");
  const moved = join(app.home, "data", "moved");
  const pid = app.pid();

  // A dictation under way at the move, ended while the message comes up and waits for its answer.
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("Keep this with its take.");
  renameSync(old, moved);
  await sleep(300);
  await app.call("main", "stop_dictation");
  const database = join(moved, "quillowind.sqlite3");
  assert.ok(await eventually(() => sql(database, "SELECT COUNT(*) FROM takes") === "1", { tries: 300 }), "the take was stored");
  const file = sql(database, "SELECT audio_file FROM takes");
  assert.match(file, /^[0-9a-f-]{36}\.wav$/);
  assert.ok(statSync(join(moved, "recordings", file)).size > 44, "the recording lies beside its take");
  assert.equal(existsSync(old), false, "something was written by the old name");

  const title = "Quillowind's data folder was moved";
  const told = () => app.xWindows().some((w) => w.title === title && w.mapped);
  assert.ok(await eventually(told, { tries: 200 }), JSON.stringify(app.xWindows()));
  const refused = await app.call("main", "start_dictation");
  assert.match(refused.text, /quitting/, "a new dictation started after the move was told");
  await sleep(300);
  t.diagnostic(`screenshot: ${saveArtifact("data-folder-moved.png", encodePng(screenOfWindow("root")))}`);
  assert.ok(
    app.logText().includes(`The data folder ${old} was moved to ${moved} while Quillowind was running.`),
    app.logText(),
  );

  // The message's button, pressed from the keyboard: it is the default one.
  execFileSync("xdotool", ["search", "--name", `^${title}$`, "windowfocus", "--sync", "key", "Return"]);
  // Ended: gone, or a zombie its parent, the driver, has not reaped yet.
  const ended = () => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  assert.ok(await eventually(ended, { tries: 200 }), "the program still runs");
  assert.equal(existsSync(old), false, "something was written by the old name");
  await app.quit({ keepHome: true });

  // The next start, on a new folder by the old name, says once where the earlier history went.
  const notice = `Your earlier history is in ${moved}: the data folder was moved there from ${old} while Quillowind was running.`;
  for (const start of [1, 2]) {
    const next = await startApp({ LANG: "en_US.UTF-8" }, {}, { home: app.home });
    try {
      await next.inWindow("main");
      const toasts = () =>
        next.driver.executeScript(
          "return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('|')",
        );
      if (start === 1) {
        assert.ok(await eventually(async () => (await toasts()).includes(notice), { tries: 100 }), await toasts());
        assert.ok(next.logText().includes(notice), next.logText());
        t.diagnostic(`screenshot: ${await next.screenshot("data-folder-moved-next-start.png")}`);
      } else {
        await sleep(1500);
        assert.ok(!(await toasts()).includes("Your earlier history"), "said again");
      }
    } finally {
      await next.quit({ keepHome: true });
    }
  }
});

