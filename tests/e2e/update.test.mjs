// The signed self-update in the real application: a copy installed by the install rules finds
// a newer signed package on a loopback update server, downloads, verifies and installs it
// when "Update and restart" is clicked, and starts the new program; a tampered package is
// refused and leaves the installed program in place and running. The key pair is made here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { alive, childPids, eventually, startApp } from "./lib/harness.mjs";
import { useProvider } from "./lib/dictation.mjs";

const BUILD = dirname(process.env.QW_BINARY ?? "");

// A minisign key pair: the public-key file and a signer of prehashed ("ED") signatures with
// the trusted comment signed in, both as the Base64 text of the whole file.
function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const keyId = randomBytes(8);
  const raw = publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  const b64 = (bytes) => Buffer.from(bytes).toString("base64");
  const publicFile = `untrusted comment: minisign public key\n${b64(Buffer.concat([Buffer.from("Ed"), keyId, raw]))}\n`;
  return {
    publicKey: b64(publicFile),
    sign(data, trustedComment) {
      const hash = createHash("blake2b512").update(data).digest();
      const signature = sign(null, hash, privateKey);
      const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
      const file =
        `untrusted comment: signature from a test key\n` +
        `${b64(Buffer.concat([Buffer.from("ED"), keyId, signature]))}\n` +
        `trusted comment: ${trustedComment}\n${b64(global)}\n`;
      return b64(file);
    },
  };
}

// The package of a stand-in program that writes down that it was started, and with what.
function standInPackage(marker) {
  const root = mkdtempSync(join(tmpdir(), "quillowind-package-"));
  mkdirSync(join(root, "bin"));
  mkdirSync(join(root, "share/applications"), { recursive: true });
  mkdirSync(join(root, "share/icons/hicolor/64x64/apps"), { recursive: true });
  writeFileSync(join(root, "bin/quillowind"), `#!/bin/sh\nprintf 'started %s\\n' "$*" > '${marker}'\n`);
  chmodSync(join(root, "bin/quillowind"), 0o755);
  writeFileSync(join(root, "share/applications/app.quillowind.desktop.desktop"), "[Desktop Entry]\nName=Quillowind 9.9.9\n");
  writeFileSync(join(root, "share/icons/hicolor/64x64/apps/app.quillowind.desktop.png"), "png");
  execFileSync("tar", ["-czf", join(root, "package.tar.gz"), "-C", root, "bin", "share"]);
  const bytes = readFileSync(join(root, "package.tar.gz"));
  rmSync(root, { recursive: true, force: true });
  return bytes;
}

// A package that unpacks two thousand files, each written through to the disk, before an
// entry that is refused: an install that takes a while and then fails, leaving the program.
function slowPackage() {
  const root = mkdtempSync(join(tmpdir(), "quillowind-package-"));
  const icons = join(root, "share/icons/hicolor/many");
  mkdirSync(join(root, "bin"));
  mkdirSync(join(root, "etc"));
  mkdirSync(icons, { recursive: true });
  writeFileSync(join(root, "bin/quillowind"), "#!/bin/sh\n");
  for (let i = 0; i < 2000; i++) writeFileSync(join(icons, `icon-${i}.png`), "png");
  writeFileSync(join(root, "etc/profile"), "not ours to write");
  execFileSync("tar", ["-czf", join(root, "package.tar.gz"), "-C", root, "bin", "share", "etc"]);
  const bytes = readFileSync(join(root, "package.tar.gz"));
  rmSync(root, { recursive: true, force: true });
  return bytes;
}

// A loopback update server offering `version` of `body` with `signature`. It counts the
// manifest's requests, and `hold()` keeps their answers back until the function it returns is
// called; the answer then offers what is offered at that moment.
async function updateServer() {
  let held = null;
  const offer = {
    version: "9.9.9",
    body: Buffer.alloc(0),
    signature: "",
    manifests: 0,
    hold() {
      let release;
      held = new Promise((done) => (release = done));
      return () => {
        held = null;
        release();
      };
    },
  };
  const server = createServer(async (request, response) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (request.url === "/latest.json") {
      offer.manifests++;
      await held;
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({
        version: offer.version,
        notes: "test",
        platforms: { "linux-x86_64": { url: `${base}/package.tar.gz`, signature: offer.signature } },
      }));
    } else if (request.url === "/package.tar.gz") {
      response.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": offer.body.length });
      response.end(offer.body);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { server, offer, endpoint: `http://127.0.0.1:${server.address().port}/latest.json` };
}

// The version row's hint and button texts.
const VERSION_ROW = `const row = [...document.querySelectorAll('[role="group"]')]
  .find((r) => document.getElementById(r.getAttribute("aria-labelledby"))?.textContent === "Version");
return row ? { hint: row.querySelector('[id$="hint"]')?.textContent ?? "", button: row.querySelector("button")?.textContent ?? "" } : null;`;

async function versionRow(app) {
  await app.inWindow("main");
  return app.driver.executeScript(VERSION_ROW);
}

// Brings the version row to the middle of the window, for a screenshot.
async function showVersionRow(app) {
  await app.driver.executeScript(`[...document.querySelectorAll('[role="group"]')]
    .find((r) => document.getElementById(r.getAttribute("aria-labelledby"))?.textContent === "Version")
    ?.scrollIntoView({ block: "center" });`);
}

async function clickRowButton(app, text) {
  const button = await eventually(async () => {
    const found = await app.driver.findElements(By.xpath(`//button[normalize-space()="${text}"]`));
    return found[0] ?? false;
  });
  await button.click();
}

async function openSettings(app) {
  await app.inWindow("main");
  await eventually(async () => (await app.driver.findElements(By.css("nav"))).length === 1);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("3").keyUp(Key.CONTROL).perform();
  await eventually(async () => (await versionRow(app))?.hint.startsWith("0.2.3"));
}

// The task checks as the application starts; a check clicked meanwhile waits for that check and
// shows what it found, instead of a "checking already" failure.
test("a check clicked while the task checks shows that check's answer", async (t) => {
  const key = minisignKey();
  const { server, offer, endpoint } = await updateServer();
  t.after(() => server.close());
  offer.version = "0.2.3";
  const letGo = offer.hold();
  t.after(letGo);
  const app = await startApp({ LANG: "en_US.UTF-8", QW_UPDATE_ENDPOINT: endpoint, QW_UPDATE_PUBKEY: key.publicKey });
  try {
    await openSettings(app);
    await eventually(() => offer.manifests === 1);
    await clickRowButton(app, "Check for updates");
    const waiting = await eventually(async () => {
      const r = await versionRow(app);
      return r.button === "Checking…" && r;
    });
    assert.equal(waiting.hint, "0.2.3");
    await showVersionRow(app);
    await app.screenshot("update-check-waiting.png");

    letGo();
    const row = await eventually(async () => {
      const r = await versionRow(app);
      return r.button === "Check for updates" && r;
    });
    assert.equal(row.hint, "0.2.3 · You have the latest version.");
    assert.equal(offer.manifests, 1, "the clicked check took the task's answer");
    const toast = await app.driver.executeScript(
      "return document.querySelector('[data-sonner-toast]')?.textContent ?? ''",
    );
    assert.equal(toast, "");
    await showVersionRow(app);
    await app.screenshot("update-check-waited.png");
  } finally {
    await app.quit();
  }
});

// Two application starts and an installation: more than one test's usual time on a busy machine.
test("updates an installed copy from a signed package", { timeout: 300_000 }, async (t) => {
  const prefix = mkdtempSync(join(tmpdir(), "quillowind-prefix-"));
  t.after(() => rmSync(prefix, { recursive: true, force: true }));
  // The install rules `make install` runs, over the tested build: its own build, optimised
  // from scratch, is for users.
  execFileSync("cmake", ["--install", BUILD, "--prefix", prefix], { stdio: "ignore" });
  const program = join(prefix, "bin/quillowind");
  const built = readFileSync(process.env.QW_BINARY);
  assert.ok(readFileSync(program).equals(built), "the install rules copied the program");
  assert.match(
    readFileSync(join(prefix, "share/applications/app.quillowind.desktop.desktop"), "utf8"),
    new RegExp(`Exec=${program}`),
  );
  assert.ok(existsSync(join(prefix, "share/icons/hicolor/64x64/apps/app.quillowind.desktop.png")));

  const key = minisignKey();
  const { server, offer, endpoint } = await updateServer();
  t.after(() => server.close());
  const marker = join(prefix, "started.txt");
  const env = { LANG: "en_US.UTF-8", QW_UPDATE_ENDPOINT: endpoint, QW_UPDATE_PUBKEY: key.publicKey };

  // Nothing newer while the application starts, so its own first pass downloads nothing; then
  // 9.9.9 is offered and the page's button finds it.
  async function startAndCheck() {
    offer.version = "0.2.3";
    const app = await startApp(env, {}, { binary: program });
    try {
      await openSettings(app);
      offer.version = "9.9.9";
      await clickRowButton(app, "Check for updates");
      return app;
    } catch (failure) {
      await app.quit();
      throw failure;
    }
  }

  await t.test("a tampered package is refused and the old program keeps running", async () => {
    const good = standInPackage(marker);
    offer.signature = key.sign(good, "timestamp:1\tversion:9.9.9");
    offer.body = Buffer.concat([good, Buffer.from("tampered")]);
    const app = await startAndCheck();
    try {
      await eventually(async () => (await versionRow(app)).button === "Update and restart");
      await clickRowButton(app, "Update and restart");
      const row = await eventually(async () => {
        const r = await versionRow(app);
        return r.button === "Update and restart" && r;
      }, { tries: 200 });
      assert.equal(row.hint, "0.2.3 · Version 9.9.9 is available.");
      const toast = await eventually(async () => {
        const text = await app.driver.executeScript(
          "return document.querySelector('[data-sonner-toast]')?.textContent ?? ''",
        );
        return text.includes("Could not update") && text;
      });
      assert.match(toast, /Check your connection and try again/);
      await app.screenshot("update-refused.png");
      assert.ok(readFileSync(program).equals(built), "the installed program is untouched");
      assert.equal(existsSync(marker), false);
      const version = await app.call("main", "app_version");
      assert.equal(version.status, 200, "the application still answers");
    } finally {
      await app.quit();
    }
  });

  // An install takes a while on a slow disk (every file is written through); a dictation
  // started meanwhile would be ended by the restart. Here the install unpacks many files and
  // then meets one it refuses, so that the application stays to be looked at. Start-up has
  // removed what an install killed half-way left beside the program, and nothing else.
  await t.test("a dictation start during the install is refused and said on the start page", async () => {
    const bin = join(prefix, "bin");
    mkdirSync(join(bin, ".quillowind-update-Kill01/bin"), { recursive: true });
    writeFileSync(join(bin, ".quillowind-update-Kill01/bin/quillowind"), "half unpacked");
    const elsewhere = join(prefix, "elsewhere");
    mkdirSync(elsewhere, { recursive: true });
    writeFileSync(join(elsewhere, "keep.txt"), "kept");
    symlinkSync(elsewhere, join(bin, ".quillowind-update-Link01"));

    offer.body = slowPackage();
    offer.signature = key.sign(offer.body, "timestamp:1\tversion:9.9.9");
    const app = await startAndCheck();
    try {
      await eventually(() => !existsSync(join(bin, ".quillowind-update-Kill01")));
      assert.equal(readFileSync(join(bin, ".quillowind-update-Link01", "keep.txt"), "utf8"), "kept");
      await eventually(async () => (await versionRow(app)).button === "Update and restart");
      useProvider(app, "http://127.0.0.1:9");
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
      await eventually(async () => (await app.driver.findElements(By.css('[data-tour="account"]'))).length === 1);

      // Starts, each cancelled after a moment, until one is refused: those before the install
      // began hold it back until they are cancelled.
      await app.driver.executeScript(`
        const call = async (name) => (await fetch("ipc://localhost/" + name, {
          method: "POST", headers: { "Content-Type": "application/json" },
          body: new TextEncoder().encode("{}") })).text();
        window.__qwRefused = null;
        (async () => {
          const until = Date.now() + 120000;
          while (Date.now() < until) {
            const started = await call("start_dictation");
            if (started !== "null") { window.__qwRefused = started; return; }
            await call("cancel_dictation");
            await new Promise((r) => setTimeout(r, 400));
          }
          window.__qwRefused = "";
        })();`);
      const installed = await app.begin("main", "install_update");
      const refused = await eventually(
        async () => app.driver.executeScript("return window.__qwRefused"),
        { tries: 1200 },
      );
      assert.equal(
        refused,
        "An update is being installed and Quillowind restarts in a moment. Try again after the restart.",
      );
      const line = await eventually(async () => {
        const found = await app.driver.findElements(By.css('[data-part="error"]'));
        return found[0] && (await found[0].getText());
      });
      assert.match(line, /An update is being installed/);
      await app.screenshot("update-start-refused.png");
      // Letting go of the key, as push-to-talk does, takes the refusal away: nothing had started.
      assert.equal((await app.call("main", "stop_dictation")).text, "null");
      assert.ok(
        await eventually(async () => (await app.driver.findElements(By.css('[data-part="error"]'))).length === 0),
        "the refusal's line goes with the release",
      );

      const answer = await installed(120000);
      assert.ok(answer, "the install answered");
      assert.match(answer.text, /^Could not install the update: the package holds an unexpected /);
      // Not restarted: dictation works again.
      assert.equal((await app.call("main", "start_dictation")).text, "null");
      assert.equal((await app.call("main", "cancel_dictation")).text, "null");
      assert.ok(readFileSync(program).equals(built), "the installed program is untouched");
    } finally {
      await app.quit();
      rmSync(join(bin, ".quillowind-update-Link01"));
    }
  });

  await t.test("Update and restart installs the package and starts the new program", async () => {
    offer.body = standInPackage(marker);
    offer.signature = key.sign(offer.body, "timestamp:1\tversion:9.9.9");
    const app = await startAndCheck();
    try {
      await eventually(async () => (await versionRow(app)).hint === "0.2.3 · Version 9.9.9 is available.");
      await app.screenshot("update-available.png");
      // The application may be gone before the click's own answer comes back: that is the
      // restart this test waits for, so a lost session here is no failure.
      await clickRowButton(app, "Update and restart").catch(() => undefined);
      await eventually(() => existsSync(marker) && readFileSync(marker, "utf8").length > 0, { tries: 400 });
      assert.equal(readFileSync(marker, "utf8"), "started --automation\n");
      assert.match(readFileSync(program, "utf8"), /^#!\/bin\/sh\n/);
      assert.equal(
        readFileSync(join(prefix, "share/applications/app.quillowind.desktop.desktop"), "utf8"),
        "[Desktop Entry]\nName=Quillowind 9.9.9\n",
      );
      // Nothing of the staging folder is left beside the program.
      assert.deepEqual(execFileSync("ls", ["-A", join(prefix, "bin")], { encoding: "utf8" }), "quillowind\n");
      // The old program quit, and what ran it ended with it instead of starting it again.
      assert.ok(
        await eventually(() => childPids(app.driverProcess.pid).filter(alive).length === 0, { tries: 200 }),
        "the old program and its parent ended",
      );
    } finally {
      await app.quit();
    }
  });
});
