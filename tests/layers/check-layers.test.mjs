// The layer check against the real tree and against scratch copies of it with one include
// planted: every include that runs up the order, or sideways between siblings, must fail the
// check and be named by file and line; includes that run down must not.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const script = path.join(root, "scripts/check-layers");
const src = path.join(root, "src");

function check(tree) {
  const run = spawnSync(script, [tree], { encoding: "utf8" });
  return { code: run.status, out: run.stdout + run.stderr };
}

// A copy of src/ with `line` added at the top of `file` (a new file when it does not exist).
function plantedTree(t, file, line) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qw-layers-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const tree = path.join(dir, "src");
  fs.cpSync(src, tree, { recursive: true });
  const target = path.join(tree, file);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  const before = fs.existsSync(target) ? fs.readFileSync(target, "utf8") : "";
  fs.writeFileSync(target, `${line}\n${before}`);
  return tree;
}

test("the tree as it stands keeps the order", () => {
  const { code, out } = check(src);
  assert.equal(code, 0, out);
  assert.match(out, /every include runs down the order/);
});

test("an include up the order fails the check, naming the file and line", async (t) => {
  const upward = [
    // The lowest layers reaching for a feature, the handle or the start-up.
    ["util/text.cpp", '#include "pipeline/pipeline.hpp"', /util includes pipeline/],
    ["error/error.cpp", '#include "util/json.hpp"', /error includes util/],
    ["db/takes.cpp", '#include "state/state.hpp"', /db includes state/],
    ["audio/audio.cpp", '#include "ai/presets.hpp"', /audio includes ai/],
    ["recordings/recordings.cpp", '#include "db/takes.hpp"', /recordings includes db/],
    // The platform interfaces knowing the commands, as they once did.
    ["platform/shell.hpp", '#include "commands/invocation.hpp"', /platform includes commands/],
    // Features: the pipeline calling out to its callers, and siblings meeting sideways.
    ["pipeline/pipeline.cpp", '#include "tray/tray.hpp"', /pipeline includes tray/],
    ["modifier_key/modifier_key.cpp", '#include "shortcuts/shortcuts.hpp"', /modifier_key includes shortcuts/],
    ["tray/tray.cpp", '#include "shortcuts/shortcuts.hpp"', /tray includes its sibling shortcuts/],
    ["windows/windows.cpp", '#include "clipboard/clipboard.hpp"', /windows includes its sibling clipboard/],
    // The commands reaching into start-up, and a Linux implementation named outside lib.
    ["commands/audio.cpp", '#include "lib/invoke.hpp"', /commands includes lib/],
    ["windows/windows.cpp", '#include "platform/shell_gtk.hpp"', /windows includes linux/],
    ["commands/audio.cpp", '#include "platform/tray_gtk.hpp"', /commands includes linux/],
  ];
  for (const [file, line, why] of upward) {
    await t.test(`${file}: ${line}`, (t) => {
      const { code, out } = check(plantedTree(t, file, line));
      assert.equal(code, 1, out);
      assert.match(out, new RegExp(`^src/${file}:1: `, "m"));
      assert.match(out, why);
    });
  }
});

test("includes down the order, within a module or outside our tree pass", async (t) => {
  const fine = [
    ["lib/run.cpp", '#include "util/text.hpp"'],
    ["shortcuts/shortcuts.cpp", '#include "modifier_key/keys.hpp"'],
    ["lib/run.cpp", '#include "platform/tray_gtk.hpp"'],
    ["platform/tray_gtk.cpp", '#include "platform/accelerator.hpp"'],
    ["pipeline/pipeline.cpp", '#include "pipeline/text.hpp"'],
    // Not one of ours, and not an include at all.
    ["util/text.cpp", "#include <pipeline/pipeline.hpp>"],
    ["util/text.cpp", '// #include "pipeline/pipeline.hpp" is what this file must never do'],
  ];
  for (const [file, line] of fine) {
    await t.test(`${file}: ${line}`, (t) => {
      const { code, out } = check(plantedTree(t, file, line));
      assert.equal(code, 0, out);
    });
  }
});

test("a folder with no place in the order fails the check", (t) => {
  const { code, out } = check(plantedTree(t, "mystery/mystery.hpp", '#include "util/text.hpp"'));
  assert.equal(code, 1, out);
  assert.match(out, /src\/mystery\/: the folder has no place in the layer order/);
});

test("the order the check prints is the README's", () => {
  const printed = spawnSync(script, ["--order"], { encoding: "utf8" }).stdout.trim().split("\n");
  const readme = fs.readFileSync(path.join(root, "README.md"), "utf8");
  const block = readme.match(/<!-- layers -->\n```\n([\s\S]*?)\n```/);
  assert.ok(block, "README.md has no layer block");
  // Each README line names a layer's modules, then says what they are after two spaces.
  const documented = block[1].split("\n").map((line) => line.split(/ {2,}/)[0].replace(/,/g, ""));
  assert.deepEqual(documented, printed);
});
