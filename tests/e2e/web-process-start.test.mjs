// A web process that dies just as it starts, before it has told WebKit who it is, makes WebKit
// end the whole program, which no pause before a reload can prevent: the program comes back by
// itself, and dictation works afterwards.
import { test } from "node:test";
import assert from "node:assert/strict";
import { saveArtifact } from "./lib/harness.mjs";
import { dictateByKeys, eventually, sleep, sql, startDictationApp } from "./lib/dictation.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";
import { geometry } from "./lib/wm.mjs";
import { kill, running, shown, webProcessesOf } from "./lib/web-processes.mjs";

test("a web process killed just as it starts may end the program, which comes back by itself, and dictation works", async (t) => {
  const { app } = await startDictationApp(t, "Dictated after coming back.", {
    settings: { mainShortcut: "Control+Alt+Space", activation: "toggle" },
  });
  assert.equal((await app.call("main", "resume_shortcuts")).text, "null");
  const program = app.pid();
  await sleep(1000);
  // A first death; then each process that comes in its place dies a moment after it appears,
  // before WebKit has heard from it.
  const seen = new Set(webProcessesOf(program));
  kill([...seen]);
  let young = 0;
  const until = Date.now() + 30000;
  while (Date.now() < until && running(app, program) && young < 5) {
    const fresh = webProcessesOf(program).filter((pid) => !seen.has(pid));
    if (fresh.length) {
      await sleep(50);
      kill(fresh);
      for (const pid of fresh) seen.add(pid);
      young++;
    }
    await sleep(10);
  }
  const died = !running(app, program);
  t.diagnostic(`${young} web processes killed young; the program ${died ? "died" : "lived on"}`);
  if (died) {
    const back = await eventually(
      () => {
        try {
          return app.pid() !== program && shown(app, "Quillowind");
        } catch {
          return false; // between the death and the start
        }
      },
      { limit: 30000, every: 250 },
    );
    assert.ok(back, "the program came back with its main window");
    assert.match(app.logText(), /Quillowind stopped unexpectedly \(SIG[A-Z]+\) and was started again/);
  }
  // Its page has loaded, and the shortcut registered at its start.
  await sleep(3000);
  // What the screen shows there: a window of a program the driver did not start may not be
  // read by itself.
  const main = screenOfWindow("root", geometry(shown(app, "Quillowind").id));
  t.diagnostic(`main window after: ${saveArtifact("web-process-young.png", encodePng(main))}`);

  await dictateByKeys("ctrl+alt+space");
  assert.ok(
    // The stop, the provider and the store after it take a while on a busy machine.
    await eventually(() => /Dictated after coming back\./.test(sql(app, "SELECT output FROM takes")), {
      tries: 300,
      delay: 100,
    }),
    "the dictation was stored",
  );
});
