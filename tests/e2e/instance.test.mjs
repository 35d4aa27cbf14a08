// The command line and one running copy per data folder: --help and a wrong argument start
// nothing; GTK's own options still reach GTK; a second start shows the running copy's window and
// ends, and never runs beside it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { childPids, startApp, privateEnv, removeHome, eventually } from "./lib/harness.mjs";
import { BINARY, SHOWN, dataFolder, freshHome, run } from "./lib/starts.mjs";

// The mapped main window (English title) of the process `pid`.
function mainMappedOf(pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Quillowind$"], {
      encoding: "utf8",
    }).trim() !== "";
  } catch {
    return false; // xdotool answers 1 when nothing matches
  }
}

test("the command line", async (t) => {
  await t.test("--help prints the usage and starts nothing, not even the display", async () => {
    const home = freshHome();
    t.after(() => removeHome(home));
    const env = privateEnv(home);
    delete env.DISPLAY;
    const help = await run(["--help"], env);
    assert.equal(help.code, 0, help.stderr);
    assert.equal(help.stderr, "");
    assert.match(help.stdout, /^Usage: quillowind \[--automation\] \[--dev-server\] \[--print-csp\] \[--help\]\n/);
    for (const flag of ["--automation", "--dev-server", "--print-csp", "--help", "--display"])
      assert.match(help.stdout, new RegExp(`\\n  ${flag} `), flag);
    // No data folder, no log, no lock: the home is as it was.
    assert.deepEqual(readdirSync(home), []);
  });

  await t.test("a wrong argument prints the usage on standard error and ends with 2", async () => {
    const cases = [
      { args: ["--bogus"], wrong: "--bogus" },
      { args: ["--automation", "stray"], wrong: "stray" },
      { args: ["--help", "-x"], wrong: "-x" },
      // GTK's option without its value is no GTK option.
      { args: ["--display"], wrong: "--display" },
    ];
    for (const { args, wrong } of cases) {
      const home = freshHome();
      const out = await run(args, privateEnv(home));
      assert.equal(out.code, 2, `${args}: ${out.stderr}`);
      assert.equal(out.stdout, "", args.join(" "));
      // GTK may say first what it made of its own option.
      assert.match(out.stderr, new RegExp(`(^|\n)quillowind: unknown argument "${wrong}"\nUsage: quillowind `), out.stderr);
      assert.deepEqual(readdirSync(home), [], args.join(" "));
      await removeHome(home);
    }
  });

  await t.test("GTK's own --display is GTK's, in either form", async () => {
    const home = freshHome();
    t.after(() => removeHome(home));
    for (const args of [["--display", ":1", "--help"], ["--display=:1", "--help"]]) {
      const out = await run(args, privateEnv(home));
      assert.equal(out.code, 0, `${args}: ${out.stderr}`);
      assert.match(out.stdout, /^Usage: quillowind /);
    }
  });

  await t.test("the application runs on the display --display names", async (t) => {
    const app = await startApp({ LANG: "en_US.UTF-8", DISPLAY: ":9876" }, {}, { args: ["--display", process.env.DISPLAY] });
    t.after(() => app.quit());
    assert.equal((await app.call("main", "app_version")).text, '"0.2.3"');
    assert.ok(app.xWindows().find((w) => w.title === "Quillowind")?.mapped);
  });
});

test("a second start on the same data shows the running copy's window and ends", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  const mainMapped = () => app.xWindows().find((w) => w.title === "Quillowind")?.mapped ?? false;
  app.requestClose("Quillowind");
  await eventually(() => !mainMapped());

  await t.test("--dev-server refuses to run beside it, and leaves its window hidden", async () => {
    const dev = await run(["--dev-server"], privateEnv(app.home));
    assert.deepEqual(dev, {
      code: 1,
      stdout: "",
      stderr: "Quillowind is already running. Close it first: the development mode uses the same data.\n",
    });
    assert.equal(mainMapped(), false);
  });

  await t.test("a plain start says so in the system language, ends with 0 and shows main", async () => {
    for (const [env, line] of [
      // The locale itself stays C.UTF-8, which every machine has: GTK would warn of a missing one.
      [{}, SHOWN.en],
      [{ LANGUAGE: "zh_CN" }, SHOWN.zh],
    ]) {
      const second = await run([], privateEnv(app.home, env));
      assert.deepEqual(second, { code: 0, stdout: line, stderr: "" });
      await eventually(mainMapped);
      await app.inWindow("main");
      await eventually(async () => (await app.driver.executeScript("return document.visibilityState")) === "visible");
      t.diagnostic(`screenshot: ${await app.screenshot(`second-start-${env.LANGUAGE ? "zh" : "en"}.png`)}`);
      app.requestClose("Quillowind");
      await eventually(() => !mainMapped());
    }
    // Only the first copy ever opened the database: the later starts did not even log.
    assert.equal(app.logText().match(/database: /g).length, 1, app.logText());
  });
});

test("a copy that holds the data folder but does not answer is named, and nothing starts", async (t) => {
  // A copy that hangs: the folder is held, and nobody listens. Earlier versions hold the lock
  // file in it instead.
  for (const held of ["the folder", "the lock file"])
    await t.test(held, async (t) => {
      const home = freshHome();
      mkdirSync(dataFolder(home), { recursive: true, mode: 0o700 });
      const lockFile = join(dataFolder(home), "instance.lock");
      const holder = spawn("flock", ["--exclusive", held === "the folder" ? dataFolder(home) : lockFile, "sleep", "60"], {
        stdio: "ignore",
      });
      t.after(async () => {
        holder.kill();
        await removeHome(home);
      });
      // flock(1) makes the lock file it holds; a lock on the folder shows in the kernel's table.
      await eventually(() => (held === "the folder" ? locksOf(holder.pid) : existsSync(lockFile)));
      const started = Date.now();
      const second = await run([], privateEnv(home));
      assert.equal(second.code, 1, second.stderr);
      assert.equal(second.stdout, "");
      assert.equal(
        second.stderr,
        "Quillowind is already running but did not answer within 5 seconds. Close it (end it if it hangs) and try again.\n",
      );
      assert.ok(Date.now() - started < 12000, "it gave up after a few seconds");
      assert.equal(existsSync(join(home, "state")), false, "it wrote no log");
      assert.equal(existsSync(join(dataFolder(home), "quillowind.sqlite3")), false, "it opened no database");
    });
});

// Whether the process `pid` holds a lock, by the kernel's table of them.
function locksOf(pid) {
  return readFileSync("/proc/locks", "utf8")
    .split("\n")
    .some((line) => line.split(/\s+/)[4] === String(pid));
}

test("two copies started at the same moment leave exactly one running", async (t) => {
  const home = freshHome();
  const env = privateEnv(home);
  const copies = [0, 1].map(() => {
    const child = spawn(BINARY, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    const seen = { child, stdout: "", code: undefined };
    child.stdout.on("data", (d) => (seen.stdout += d));
    child.on("exit", (code) => (seen.code = code));
    return seen;
  });
  t.after(async () => {
    for (const { child } of copies) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
    }
    await removeHome(home);
  });

  const ended = await eventually(() => copies.find((c) => c.code !== undefined), { tries: 300 });
  const running = copies.find((c) => c !== ended);
  assert.deepEqual([ended.code, ended.stdout], [0, SHOWN.en]);
  // The one left runs on, with its main window on the screen: the window of the program that
  // what was started runs as its child.
  await eventually(() => childPids(running.child.pid).some(mainMappedOf), { tries: 300 });
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(running.code, undefined, "the other copy still runs");
});
