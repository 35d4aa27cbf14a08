// Storage at start-up, in the real application: the database is created in the data folder,
// migrated and seeded, and the log says where the database and the recordings live.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { startApp, eventually } from "./lib/harness.mjs";

const sql = (file, query) =>
  execFileSync("sqlite3", ["-readonly", file, query], { encoding: "utf8" }).trim();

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
