// The application at rest: the proportional set size of the program and every process it
// started (its web process and network process), both windows loaded and settled, and the
// CPU time they use over QW_IDLE_SECONDS (60) of nothing happening.
import { readFileSync, readdirSync } from "node:fs";
import { childPids, processName, processTree, startApp } from "../tests/e2e/lib/harness.mjs";

const IDLE_SECONDS = Number(process.env.QW_IDLE_SECONDS ?? 60);
// Start-up goes on well after both pages have loaded: WebKit's worker threads finish and exit,
// its heaps return memory to the system. Measured with strace, the last of it ends about 25 s
// after launch, so the rest is measured from 30 s on.
const SETTLE_SECONDS = Number(process.env.QW_IDLE_SETTLE ?? 30);
const TICKS = 100; // USER_HZ on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function pssKiB(pid) {
  const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
  return m ? Number(m[1]) : 0;
}

function cpuTicks(pid, path = `/proc/${pid}/stat`) {
  const stat = readFileSync(path, "utf8");
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(f[11]) + Number(f[12]); // utime + stime
}

// Per thread, in nanoseconds and times scheduled (the scheduler's own figures, finer than the
// 10 ms ticks above), so that whatever wakes at rest can be named.
function threadRuns(pid) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
      const [ns, , runs] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").trim().split(" ").map(Number);
      out.set(`${name} (${tid})`, { ns, runs });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// How often the thread has given up the processor to wait (voluntary) or been made to: each
// voluntary switch is a sleep, and the wake-up after it what keeps a laptop out of its deeper
// sleep states.
function contextSwitches(pid, tid = pid) {
  const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
  const count = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);
  return count("voluntary_ctxt_switches") + count("nonvoluntary_ctxt_switches");
}

const app = await startApp({ LANG: "en_US.UTF-8" });
try {
  const [program] = childPids(app.driverProcess.pid).filter((p) => processName(p) === "quillowind");
  if (!program) throw new Error("the application's process was not found");
  await sleep(SETTLE_SECONDS * 1000);
  const processes = processTree(program);
  const rows = processes.map((pid) => ({ pid, name: processName(pid), pss: pssKiB(pid) }));
  const before = processes.map((pid) => cpuTicks(pid));
  const threadsBefore = processes.map(threadRuns);
  // The program itself, below the small parent that starts it again after a crash.
  const main = app.pid();
  const mainIndex = processes.indexOf(main);
  const switchesBefore = contextSwitches(main);
  await sleep(IDLE_SECONDS * 1000);
  const used = processes.map((pid, i) => cpuTicks(pid) - before[i]);
  const mainSwitches = contextSwitches(main) - switchesBefore;
  // The program alone, all its threads, by the scheduler's own figures.
  let programNs = 0;
  let programRuns = 0;
  for (const [name, t] of threadRuns(main)) {
    const was = threadsBefore[mainIndex].get(name) ?? { ns: 0, runs: 0 };
    programNs += t.ns - was.ns;
    programRuns += t.runs - was.runs;
  }
  const busy = processes.flatMap((pid, i) =>
    [...threadRuns(pid)]
      .map(([name, t]) => {
        const was = threadsBefore[i].get(name) ?? { ns: 0, runs: 0 };
        return [`${processName(pid)}: ${name}`, (t.ns - was.ns) / 1e6, t.runs - was.runs];
      })
      .filter(([, , runs]) => runs > 0),
  );

  console.log("idle footprint, both windows loaded (proportional set size)");
  for (const [i, r] of rows.entries())
    console.log(
      `  ${r.name.padEnd(22)} ${(r.pss / 1024).toFixed(1).padStart(7)} MB   cpu ${((used[i] * 1000) / TICKS).toFixed(0).padStart(4)} ms`,
    );
  const total = rows.reduce((s, r) => s + r.pss, 0) / 1024;
  const cpu = (used.reduce((s, t) => s + t, 0) * 1000) / TICKS;
  console.log(`  total ${total.toFixed(1)} MB (goal: at most 250 MB)`);
  for (const [name, ms, runs] of busy.sort((a, b) => b[1] - a[1]))
    console.log(`    ${name}: ${ms.toFixed(2)} ms, woken ${runs} times`);
  console.log(`  CPU time during ${IDLE_SECONDS} s of idle: ${cpu.toFixed(0)} ms (goal: under 50 ms)`);
  const per30 = (n) => (n * 30) / IDLE_SECONDS;
  console.log(
    `  the program per 30 s at rest: cpu ${per30(programNs / 1e6).toFixed(1)} ms, its threads woken ${per30(programRuns).toFixed(0)} times, its main thread ${per30(mainSwitches).toFixed(0)} times`,
  );
} finally {
  await app.quit();
}
