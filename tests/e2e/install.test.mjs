// What `make install` builds and installs. The program is built for users in a folder of its
// own (optimised, without the tests, benchmarks and test tools) and installed without its debug
// sections; the desktop entry names the class the running window really has, so that a dock ties
// the window to its launcher, and the Chinese name the window's title takes in Chinese.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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

// install-deps in a copy of the tree, on stand-ins that report every Debian package missing and
// note what apt-get and npm were asked to install.
function depsInstalled(t, args) {
  const tree = scratch(t, "deps");
  mkdirSync(join(tree, "scripts"));
  copyFileSync(join(ROOT, "scripts/install-deps"), join(tree, "scripts/install-deps"));
  for (const dir of ["ui", "tests/e2e"]) {
    mkdirSync(join(tree, dir), { recursive: true });
    for (const file of ["package.json", "package-lock.json"]) writeFileSync(join(tree, dir, file), "{}");
  }
  const bin = join(tree, "bin");
  mkdirSync(bin);
  const tool = (name, body) => {
    writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  };
  tool("dpkg-query", "exit 1");
  tool("sudo", 'exec "$@"');
  tool("apt-get", `[ "$1" = update ] || echo "$@" >> "${tree}/apt.log"`);
  tool("npm", `mkdir -p node_modules; pwd >> "${tree}/npm.log"`);
  execFileSync("bash", [join(tree, "scripts/install-deps"), ...args], {
    cwd: tree,
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
    stdio: "ignore",
  });
  const lines = (file) => readFileSync(join(tree, file), "utf8").trim().split("\n");
  return {
    apt: lines("apt.log").join(" ").split(" "),
    npm: lines("npm.log").map((dir) => dir.slice(tree.length + 1)),
  };
}

// `make install` builds the program for a user, who runs none of the tests: neither their
// Debian packages (the test framework, the private display, the WebDriver, the audio server)
// nor the end-to-end tests' npm packages are installed for it.
test("make install installs only what building the program needs", async (t) => {
  const plan = execFileSync("make", ["-s", "-n", "-C", ROOT, "install"], { encoding: "utf8" }).split("\n");
  const deps = plan.filter((line) => line.includes("scripts/install-deps"));
  assert.deepEqual(deps, ["scripts/install-deps --program"], plan.join("\n"));

  const testOnly = ["libgtest-dev", "libcpp-httplib-dev", "xvfb", "webkit2gtk-driver", "pulseaudio", "espeak-ng"];
  for (const [args, npm, withTests] of [
    [["--program"], ["ui"], false],
    [[], ["ui", "tests/e2e"], true],
  ]) {
    const installed = depsInstalled(t, args);
    assert.deepEqual(installed.npm, npm, `install-deps ${args}`);
    for (const name of ["g++", "libwebkit2gtk-4.1-dev", "libopus-dev"])
      assert.ok(installed.apt.includes(name), `install-deps ${args} leaves out ${name}`);
    for (const name of testOnly)
      assert.equal(installed.apt.includes(name), withTests, `install-deps ${args} and ${name}`);
  }
  assert.throws(() => depsInstalled(t, ["--tests-too"]), "an unknown option is refused");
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
