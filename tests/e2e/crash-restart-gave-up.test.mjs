// Restarts of the program are paced, so that a burst of crashes does not spend them within
// seconds, and once the parent gives up, the next start says so where a user looks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./lib/harness.mjs";
import { eventually, sleep } from "./lib/dictation.mjs";
import { logOf, programAfter, programsOn, startProgram } from "./lib/supervised.mjs";

const GAVE_UP = "Quillowind stopped unexpectedly several times in a row and was not started again.";
const GAVE_UP_LOG = new RegExp(`${GAVE_UP.replace(/\./g, "\\.")} It was last ended by (SIG[A-Z]+)\\.`, "g");

// When `pid` was started, in seconds since boot (the clock /proc/uptime reads).
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  return ticks / Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
}
const uptime = () => Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);

test("restarts are paced, and the start after the parent gave up says so once", async (t) => {
  const app = await startProgram(t, { QUILLOWIND_RESTART_LIMIT: "3/300" }, { painted: false });
  // Each crash as soon as the program that came back shows its window: a burst.
  const gaps = [];
  for (const pause of [0.5, 1, 2]) {
    const dead = app.program();
    const before = uptime();
    process.kill(dead, "SIGKILL");
    const back = await programAfter(app, dead);
    assert.ok(back, `the program came back\n${app.stderr}`);
    const gap = startedAt(back) - before;
    gaps.push(gap);
    // The clocks count hundredths and drop the rest: 20 ms either way.
    assert.ok(gap >= pause - 0.02, `restarted ${gap.toFixed(2)} s after the crash, not before ${pause} s`);
  }
  t.diagnostic(`restarted after ${gaps.map((g) => g.toFixed(2)).join(", ")} s`);
  process.kill(app.program(), "SIGKILL");
  await Promise.race([app.ended, sleep(20000)]);
  assert.equal(app.code, 128 + 9, `given up\n${app.stderr}`);
  assert.deepEqual(programsOn(app.home), []);
  assert.doesNotMatch(logOf(app.home), GAVE_UP_LOG, "the parent's own words are its message");

  // The next start, as a user makes it from a menu, says so on its start page and in its log.
  const next = await startApp({}, {}, { home: app.home });
  try {
    await next.inWindow("main");
    assert.ok(
      await eventually(() => [...logOf(app.home).matchAll(GAVE_UP_LOG)].length > 0),
      `the log says so\n${logOf(app.home)}`,
    );
    assert.deepEqual([...logOf(app.home).matchAll(GAVE_UP_LOG)].map((m) => m[1]), ["SIGKILL"]);
    const told = () =>
      next.driver.executeScript(
        "return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent)",
      );
    const shown = await eventually(async () => (await told()).some((text) => text.includes(GAVE_UP)));
    t.diagnostic(`notice: ${await next.screenshot("crash-restart-gave-up.png")}`);
    assert.ok(shown, `the start page says so: ${JSON.stringify(await told())}`);
    await sleep(1000);
    assert.equal((await told()).filter((text) => text.includes(GAVE_UP)).length, 1, "once");
    assert.ok(!existsSync(join(app.home, "state", "app.quillowind.desktop", "gave-up")), "the note is taken");
  } finally {
    await next.quit({ keepHome: true });
  }

  // Told once: the start after that one says nothing of it.
  const later = await startApp({}, {}, { home: app.home });
  try {
    await later.inWindow("main");
    await sleep(2000);
    const shown = await later.driver.executeScript("return document.body.textContent");
    assert.ok(!shown.includes(GAVE_UP), "the start page says nothing more");
    assert.equal([...logOf(app.home).matchAll(GAVE_UP_LOG)].length, 1);
  } finally {
    await later.quit({ keepHome: true });
  }
});
