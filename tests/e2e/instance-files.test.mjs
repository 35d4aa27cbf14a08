// One running copy per data folder against what is done to the files in the folder: the lock
// file removed or made read-only and the socket removed while a copy runs, or a link in the
// socket's place before it starts. No second copy runs, the running one is shown, and nothing
// is asked through a link.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, lstatSync, mkdirSync, rmSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { startApp, privateEnv, eventually } from "./lib/harness.mjs";
import { SHOWN, dataFolder, freshHome, run } from "./lib/starts.mjs";

test("what is done to the lock file and the socket while a copy runs starts no second copy: the running one is shown", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  const folder = dataFolder(app.home);
  const mainMapped = () => app.xWindows().find((w) => w.title === "Quillowind")?.mapped ?? false;
  for (const [what, change] of [
    ["the lock file made read-only", () => chmodSync(join(folder, "instance.lock"), 0o400)],
    [
      "the lock file and the socket deleted",
      () => {
        rmSync(join(folder, "instance.lock"));
        rmSync(join(folder, "instance.sock"));
      },
    ],
  ]) {
    app.requestClose("Quillowind");
    await eventually(() => !mainMapped());
    change();
    const second = await run([], privateEnv(app.home));
    assert.deepEqual(second, { code: 0, stdout: SHOWN.en, stderr: "" }, what);
    await eventually(mainMapped);
    t.diagnostic(`screenshot: ${await app.screenshot(`second-start-${what.replaceAll(" ", "-")}.png`)}`);
  }
  assert.ok(lstatSync(join(folder, "instance.sock")).isSocket(), "the running copy bound its socket again");
  assert.equal(app.logText().match(/database: /g).length, 1, app.logText());
});

test("a link in place of the socket is replaced, never asked through: the start runs on its own data", async (t) => {
  const other = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => other.quit());
  const otherMapped = () => other.xWindows().find((w) => w.title === "Quillowind")?.mapped ?? false;
  other.requestClose("Quillowind");
  await eventually(() => !otherMapped());
  const otherSocket = join(dataFolder(other.home), "instance.sock");
  for (const [what, target] of [
    ["to another copy's socket", otherSocket],
    ["to nothing", join(other.home, "gone.sock")],
  ])
    await t.test(what, async (t) => {
      const home = freshHome();
      mkdirSync(dataFolder(home), { recursive: true, mode: 0o700 });
      symlinkSync(target, join(dataFolder(home), "instance.sock"));
      const app = await startApp({ LANG: "en_US.UTF-8" }, {}, { home });
      t.after(() => app.quit());
      assert.ok(lstatSync(join(dataFolder(home), "instance.sock")).isSocket());
      assert.equal((await app.call("main", "app_version")).text, '"0.2.3"');
      assert.ok(app.logText().includes(`database: ${join(dataFolder(home), "quillowind.sqlite3")}`), app.logText());
      assert.equal(otherMapped(), false, "the other copy's window was shown");
    });
  assert.ok(lstatSync(otherSocket).isSocket());
});

