// What `make install` builds and installs. The program is built for users in a folder of its
// own (optimised, without the tests, benchmarks and test tools) and installed without its debug
// sections; the desktop entry names the class the running window really has, so that a dock ties
// the window to its launcher, and the Chinese name the window's title takes in Chinese.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { eventually, startApp } from "./lib/harness.mjs";

const ROOT = resolve(import.meta.dirname, "../..");
const BUILD = dirname(process.env.QW_BINARY ?? "");
const ENTRY = "share/applications/app.quillowind.desktop.desktop";

function scratch(t, name) {
  const folder = mkdtempSync(join(tmpdir(), `quillowind-${name}-`));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// The keys of the entry's [Desktop Entry] group.
function entryKeys(text) {
  const lines = text.split("\n");
  assert.equal(lines[0], "[Desktop Entry]");
  return Object.fromEntries(
    lines
      .slice(1)
      .filter((line) => line.includes("="))
      .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
  );
}

const hasDebugSections = (program) =>
  /\.debug_info/.test(execFileSync("readelf", ["-S", "-W", program], { encoding: "utf8" }));

test("make install builds a folder of its own, optimised and without tests, and strips", async (t) => {
  // What make would run, read without running it: building the program takes minutes.
  const plan = (...vars) =>
    execFileSync("make", ["-s", "-n", "-C", ROOT, "install", ...vars], { encoding: "utf8" }).split("\n");
  const configureOf = (lines) => lines.find((line) => line.startsWith("cmake -S . -B "));
  assert.match(configureOf(plan()), /^cmake -S \. -B build-install /, "not the developers' build");

  const folder = scratch(t, "install-build");
  const prefix = "/nonexistent/prefix";
  const lines = plan(`INSTALL_BUILD=${folder}`, `PREFIX=${prefix}`);
  assert.ok(lines.includes(`ninja -C ${folder} --quiet`), lines.join("\n"));
  assert.ok(
    lines.some((line) => line.startsWith(`cmake --install ${folder} --prefix "${prefix}" --strip`)),
    lines.join("\n"),
  );
  // The configuration make asks for, made for real: optimised, and nothing but the program.
  execFileSync("bash", ["-c", configureOf(lines)], { cwd: ROOT, stdio: "ignore" });
  assert.match(readFileSync(join(folder, "CMakeCache.txt"), "utf8"), /^CMAKE_BUILD_TYPE:STRING=Release$/m);
  const programs = execFileSync("ninja", ["-C", folder, "-t", "targets", "all"], { encoding: "utf8" })
    .split("\n")
    .map((line) => line.split(":")[0])
    .filter((target) => !target.includes("/") && !target.includes("."));
  assert.ok(programs.includes("quillowind"), programs.join(" "));
  for (const other of ["unit_tests", "integration_tests", "pipeline_bench", "qw-keys"])
    assert.ok(!programs.includes(other), `${other} is built too`);

  // And the install rules, given --strip, leave the debug sections behind.
  const installed = scratch(t, "install-prefix");
  assert.ok(hasDebugSections(process.env.QW_BINARY), "the tested build carries debug sections");
  execFileSync("cmake", ["--install", BUILD, "--prefix", installed, "--strip"], { stdio: "ignore" });
  assert.ok(!hasDebugSections(join(installed, "bin/quillowind")), "the installed program is stripped");
});

test("the desktop entry names the window's class and its Chinese title", async (t) => {
  const prefix = scratch(t, "entry");
  execFileSync("cmake", ["--install", BUILD, "--prefix", prefix, "--component", "desktop_entry"], {
    stdio: "ignore",
  });
  const entry = entryKeys(readFileSync(join(prefix, ENTRY), "utf8"));
  assert.equal(entry.Exec, join(prefix, "bin/quillowind"));

  const app = await startApp({ LANGUAGE: "zh_CN:en_US", LANG: "zh_CN.UTF-8" });
  t.after(() => app.quit());
  const main = await eventually(() => app.xWindows().find((w) => w.mapped && w.title !== ""));
  const wmClass = execFileSync("xprop", ["-id", main.id, "WM_CLASS"], { encoding: "utf8" });
  const [, instance, windowClass] = /= "([^"]*)", "([^"]*)"/.exec(wmClass) ?? [];
  assert.equal(instance, "quillowind", wmClass);
  assert.equal(entry.StartupWMClass, windowClass);
  assert.equal(main.title, "澜笺");
  assert.equal(entry["Name[zh_CN]"], main.title);
  assert.equal(entry.Name, "Quillowind");
});
