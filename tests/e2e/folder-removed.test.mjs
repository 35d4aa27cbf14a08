// The data folder deleted with `rm -rf` under a running copy: the removal succeeds, the copy says
// so (the log and a message window), makes nothing in the folder again, shows no dictation as a
// success from then on, starts none, and quits once the message is answered.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, saveArtifact } from "./lib/harness.mjs";
import { sleep, speak, startDictationApp, watchStatus } from "./lib/dictation.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";

test("rm -rf of the data folder under a running copy succeeds; the copy says so, makes nothing there again, shows no dictation as a success, and quits when told", async (t) => {
  const { app } = await startDictationApp(t, "Said while the folder went.");
  const folder = join(app.home, "data", "app.quillowind.desktop");
  const pid = app.pid();
  const stages = await watchStatus(app);

  // A dictation under way while the folder goes: its recording and its take have nowhere to go.
  assert.equal((await app.call("main", "start_dictation")).text, "null");
  await speak("Said while the folder went.");
  const removal = spawnSync("rm", ["-rf", folder], { encoding: "utf8" });
  assert.equal(removal.status, 0, `rm -rf failed: ${removal.stderr}`);
  assert.equal(existsSync(folder), false);
  await sleep(300);
  await app.call("main", "stop_dictation");
  // It ends as an error, before or after the provider: nothing was stored, so nothing is done.
  const ended = (s) => s.includes("error") || s.includes("done");
  const finished = await eventually(async () => ended(await stages()), { tries: 300, delay: 100 }).catch(() => false);
  assert.ok(finished, `${JSON.stringify(await stages())}\n${app.logText().slice(-4000)}`);
  assert.ok(!(await stages()).includes("done"), `shown as ${JSON.stringify(await stages())}`);

  const title = "Quillowind's data folder was removed";
  const told = () => app.xWindows().some((w) => w.title === title && w.mapped);
  assert.ok(await eventually(told, { tries: 200 }), JSON.stringify(app.xWindows()));
  assert.ok(
    app.logText().includes(`The data folder ${folder} was removed while Quillowind was running.`),
    app.logText(),
  );

  // A dictation asked for while the message waits is refused.
  const refused = await app.call("main", "start_dictation");
  assert.notEqual(refused.text, "null", "a dictation started after the folder was removed");
  assert.match(refused.text, /quitting/);

  // Nothing comes back in the folder's place meanwhile: no socket, no database, no page storage.
  await sleep(2500);
  assert.equal(existsSync(folder), false, "made again by the running copy");
  await sleep(300);
  t.diagnostic(`screenshot: ${saveArtifact("data-folder-removed.png", encodePng(screenOfWindow("root")))}`);

  execFileSync("xdotool", ["search", "--name", `^${title}$`, "windowfocus", "--sync", "key", "Return"]);
  const gone = () => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  assert.ok(await eventually(gone, { tries: 200 }), "the program still runs");
  assert.equal(existsSync(folder), false, "made again by the running copy");
});
