// What the user started is a small parent that runs the program in a child: a program that ends
// by a crash (inside WebKit, or the OOM killer's SIGKILL) comes back by itself, as one copy, and
// says so once; one that keeps crashing is given up with a word on standard error; a signal that
// asks the program to end ends everything, for good.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { alive, childPids, privateEnv, removeHome, saveArtifact } from "./lib/harness.mjs";
import { BINARY, SHOWN, dataFolder, freshHome, run } from "./lib/starts.mjs";
import { eventually, sleep } from "./lib/dictation.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";
import { geometry } from "./lib/wm.mjs";

const RESTARTED_LOG = /Quillowind stopped unexpectedly \((SIG[A-Z]+)\) and was started again/g;

// The program's visible main window (English title), made by the process `pid`.
function mainWindowOf(pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Quillowind$"], {
      encoding: "utf8",
    })
      .split("\n")
      .filter(Boolean)[0];
  } catch {
    return undefined; // xdotool answers 1 when nothing matches
  }
}

// Every process that runs this build's program on `home`'s data, wherever it is in the tree.
function programsOn(home) {
  const binary = realpathSync(BINARY);
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map(Number)
    .filter((pid) => {
      try {
        return (
          realpathSync(`/proc/${pid}/exe`) === binary &&
          readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${home}`) &&
          alive(pid)
        );
      } catch {
        return false; // gone meanwhile, or not ours to read
      }
    });
}

const logOf = (home) => {
  const file = join(home, "state", "app.quillowind.desktop", "logs", "quillowind.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};

// Starts what a user starts, without a driver; resolves once the program's main window shows.
async function startProgram(t, env = {}) {
  const home = freshHome();
  const parent = spawn(BINARY, [], { env: privateEnv(home, env), stdio: ["ignore", "pipe", "pipe"] });
  const seen = { home, parent, stdout: "", stderr: "", code: undefined, signal: undefined };
  parent.stdout.on("data", (d) => (seen.stdout += d));
  parent.stderr.on("data", (d) => (seen.stderr += d));
  seen.ended = new Promise((resolve) =>
    parent.on("exit", (code, signal) => {
      seen.code = code;
      seen.signal = signal;
      resolve();
    }),
  );
  // The program: the parent's only child.
  seen.program = () => childPids(parent.pid).filter(alive)[0];
  t.after(async () => {
    if (seen.code === undefined && seen.signal === undefined) {
      parent.kill("SIGTERM");
      await Promise.race([seen.ended, sleep(10000)]);
    }
    for (const pid of programsOn(home)) process.kill(pid, "SIGKILL");
    await removeHome(home);
  });
  assert.ok(await painted(seen.program), `the main window shows its page\n${seen.stderr}`);
  return seen;
}

// Resolves once the main window of the program `program()` names shows more than a blank page.
async function painted(program) {
  return eventually(
    () => {
      const pid = program();
      const id = pid && mainWindowOf(pid);
      if (!id) return false;
      const picture = screenOfWindow("root", geometry(id));
      const [r, g, b] = picture.pixel(0, 0);
      let unlike = 0;
      for (let y = 0; y < picture.height; y += 4)
        for (let x = 0; x < picture.width; x += 4) {
          const [pr, pg, pb] = picture.pixel(x, y);
          if (Math.abs(pr - r) + Math.abs(pg - g) + Math.abs(pb - b) > 96) unlike++;
        }
      return unlike > 200;
    },
    { limit: 40000, every: 250 },
  );
}

// Whether the notice stands at the top of the main window's picture (the page shows its notices
// there, with a dark Close button), and how many: a second one would stack its edge below it.
function notices(picture) {
  const dark = (x, y) => Math.max(...picture.pixel(x, y).slice(0, 3)) < 80;
  const background = picture.pixel(picture.width - 1, picture.height / 2);
  const unlike = (x, y) => picture.pixel(x, y).slice(0, 3).some((v, i) => Math.abs(v - background[i]) > 12);
  let ink = 0;
  for (let y = 16; y < 80; y++) for (let x = 340; x < 680; x++) if (dark(x, y)) ink++;
  let below = 0;
  for (let y = 92; y < 130; y++) for (let x = 300; x < 720; x++) if (unlike(x, y)) below++;
  return ink < 300 ? 0 : below > 100 ? 2 : 1;
}

// A new user's tour, which would stand over the start page, is done: the page reads it at its
// next load.
function tourDone(home) {
  execFileSync("sqlite3", [
    join(dataFolder(home), "quillowind.sqlite3"),
    `INSERT INTO settings (key, value) VALUES ('app', '{"tourDone":true}')
     ON CONFLICT (key) DO UPDATE SET value = json_set(value, '$.tourDone', json('true'))`,
  ]);
}

// What the screen shows of the main window, saved for people to look at.
function pictureOf(pid, name) {
  const picture = screenOfWindow("root", geometry(mainWindowOf(pid)));
  return { picture, file: saveArtifact(name, encodePng(picture)) };
}

test("a crash brings the program back as one copy that says so once, and a later start shows it", async (t) => {
  const app = await startProgram(t);
  tourDone(app.home);
  const before = pictureOf(app.program(), "crash-restart-before.png");
  t.diagnostic(`before: ${before.file}`);
  assert.equal(notices(before.picture), 0, "a start that follows no crash says nothing");
  const ended = [];
  for (const signal of ["SIGTRAP", "SIGKILL"]) {
    const dead = app.program();
    process.kill(dead, signal);
    ended.push(signal);
    const back = await eventually(
      () => {
        const pid = app.program();
        return pid && pid !== dead && mainWindowOf(pid) && pid;
      },
      { limit: 30000 },
    );
    assert.ok(back, `the program came back after ${signal}\n${app.stderr}`);
    assert.ok(await painted(() => back), "its main window shows its page");
    assert.equal(app.code, undefined, "what the user started still runs");
    assert.deepEqual(childPids(app.parent.pid).filter(alive), [back], "one program under the parent");
    assert.deepEqual(programsOn(app.home).sort(), [app.parent.pid, back].sort(), "one copy on the data folder");
    // Said once per crash, with the signal that ended it.
    assert.deepEqual([...logOf(app.home).matchAll(RESTARTED_LOG)].map((m) => m[1]), ended);
    // The notice comes with the page's first events, a moment after it painted.
    const told = await eventually(() => notices(pictureOf(back, "crash-restart-now.png").picture) > 0, { limit: 10000, every: 250 });
    await sleep(1000);
    const after = pictureOf(back, `crash-restart-after-${signal}.png`);
    t.diagnostic(`after ${signal}: ${after.file}`);
    assert.ok(told, "the start page says so");
    assert.equal(notices(after.picture), 1, "once");
  }

  // A later start finds the copy that came back, raises its window and ends.
  const program = app.program();
  execFileSync("xdotool", ["windowunmap", "--sync", mainWindowOf(program)]);
  const later = await run([], privateEnv(app.home));
  assert.deepEqual(later, { code: 0, stdout: SHOWN.en, stderr: "" });
  assert.ok(await eventually(() => mainWindowOf(program)), "the window is raised");
  assert.equal(app.program(), program, "the running copy is the same");
  assert.equal(logOf(app.home).match(/database: /g).length, 3, "no other copy opened the database");

  // Quitting ends it for good.
  app.parent.kill("SIGTERM");
  await app.ended;
  assert.equal(app.code, 0);
  assert.deepEqual(programsOn(app.home), []);
});

test("a signal that asks to end, sent to what the user started, ends everything for good", async (t) => {
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"])
    await t.test(signal, async (t) => {
      const app = await startProgram(t);
      const program = app.program();
      app.parent.kill(signal);
      await Promise.race([app.ended, sleep(20000)]);
      assert.notEqual(app.code, undefined, "what the user started ended");
      // The program quits on SIGTERM and SIGINT; a program that does not handle the hang-up
      // yet ends by it, which is no crash either.
      if (signal === "SIGHUP") assert.ok([0, 129].includes(app.code), `ended with ${app.code}`);
      else assert.equal(app.code, 0);
      assert.ok(!alive(program), "the program ended");
      await sleep(1000);
      assert.deepEqual(programsOn(app.home), [], "nothing was started again");
      assert.doesNotMatch(logOf(app.home), RESTARTED_LOG);
    });
});

test("the parent killed outright takes the program with it", async (t) => {
  const app = await startProgram(t);
  const program = app.program();
  app.parent.kill("SIGKILL");
  assert.ok(await eventually(() => !alive(program), { limit: 15000 }), "the program quit");
  assert.deepEqual(programsOn(app.home), []);
});

test("a program that keeps crashing is given up, and says so", async (t) => {
  const app = await startProgram(t, { QUILLOWIND_RESTART_LIMIT: "1/60" });
  const first = app.program();
  process.kill(first, "SIGSEGV");
  const second = await eventually(() => {
    const pid = app.program();
    return pid && pid !== first && mainWindowOf(pid) && pid;
  }, { limit: 30000 });
  assert.ok(second, "the first crash is restarted");
  await sleep(1000);
  process.kill(second, "SIGSEGV");
  await Promise.race([app.ended, sleep(15000)]);
  const message =
    "Quillowind stopped unexpectedly again (SIGSEGV) after it was started again 1 time in 1 minute; it is not started again.";
  assert.equal(app.code, 128 + 11, "a failure status");
  assert.ok(app.stderr.endsWith(`${message}\n`), app.stderr);
  assert.match(logOf(app.home), new RegExp(`\\[error\\] ${message.replace(/[()]/g, "\\$&")}\\n$`));
  assert.deepEqual(programsOn(app.home), [], "nothing runs any more");
  // The data folder is free for the next start.
  assert.ok(existsSync(dataFolder(app.home)));
});
