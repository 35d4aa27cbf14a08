// Development mode: the windows load the page from Vite's server on port 1450, which sends the
// program's policy for that mode, and that origin may call the application; a normal run
// refuses it, and the development run refuses our embedded page's origin.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startApp, privateEnv, removeHome } from "./lib/harness.mjs";

const DEV = "http://localhost:1450";
const UI = fileURLToPath(new URL("../../ui/", import.meta.url));
const DEV_SCRIPT = fileURLToPath(new URL("../../scripts/dev", import.meta.url));
// A refused origin is refused at the preflight, which fetch reports as a failed load; the
// application logs whom it refused.
function assertRefused(app, reply, origin) {
  assert.deepEqual([reply.status, reply.text], [0, "TypeError: Load failed"]);
  assert.ok(app.logText().includes(`refused a command call from ${origin}`), `no refusal of ${origin} logged`);
}

// Vite's server with the program's policy for development, as `make dev` starts it.
async function startDevServer() {
  const csp = execFileSync(process.env.QW_BINARY, ["--dev-server", "--print-csp"]).toString().trim();
  const server = spawn(process.execPath, ["node_modules/vite/bin/vite.js"], {
    cwd: UI,
    env: { ...process.env, QW_DEV_CSP: csp },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let errors = "";
  server.stderr.on("data", (d) => (errors += d));
  for (let i = 0; i < 150; i++) {
    if (server.exitCode !== null) throw new Error(`the development server ended: ${errors}`);
    try {
      const reply = await fetch(`${DEV}/index.html`);
      if (reply.ok) return { server, csp, headers: reply.headers };
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  server.kill();
  throw new Error(`the development server did not answer: ${errors}`);
}

async function stop(server) {
  if (server.exitCode !== null) return;
  const ended = new Promise((r) => server.once("exit", r));
  server.kill();
  await ended;
}

test("the page from the development server", async (t) => {
  const dev = await startDevServer();
  t.after(() => stop(dev.server));

  await t.test("the server sends the program's policy, with React's preamble by hash", () => {
    assert.match(dev.csp, /connect-src 'self' ipc: ws:\/\/localhost:1450;/);
    const sent = dev.headers.get("content-security-policy");
    assert.match(sent, /script-src 'self' 'sha256-[A-Za-z0-9+/]+=*';/);
    assert.equal(sent.replace(/ 'sha256-[^']+'/, ""), dev.csp);
  });

  await t.test("a normal run refuses the development server's page", async (t) => {
    const app = await startApp({ LANG: "en_US.UTF-8" });
    t.after(() => app.quit());
    const own = await app.call("main", "app_version");
    assert.deepEqual([own.status, own.text], [200, '"0.2.3"']);
    await app.inWindow("main");
    await app.driver.get(`${DEV}/index.html`);
    assertRefused(app, await app.call("main", "app_version"), DEV);
  });

  await t.test("the development run loads both pages from the server and answers them", async (t) => {
    const app = await startApp({ LANG: "en_US.UTF-8" }, {}, { args: ["--dev-server"] });
    t.after(() => app.quit());
    for (const [label, page] of [["main", "index.html"], ["overlay", "overlay.html"]]) {
      await app.inWindow(label);
      const seen = await app.driver.executeScript(
        `return { href: location.href, preamble: typeof window.$RefreshReg$,
                  hot: !!document.querySelector('script[src="/@vite/client"]'),
                  drawn: (document.querySelector("#root")?.childElementCount ?? 0) > 0 };`,
      );
      // Both pages draw at once: the overlay's holds its pill, hidden or not.
      assert.deepEqual(seen, { href: `${DEV}/${page}`, preamble: "function", hot: true, drawn: true }, label);
      const reply = await app.call(label, "app_version");
      assert.deepEqual([reply.status, reply.text], [200, '"0.2.3"'], label);
    }
    const settings = await app.call("main", "get_settings");
    assert.equal(settings.status, 200, settings.text);
    await app.inWindow("main");
    t.diagnostic(`screenshot: ${await app.screenshot("dev-server-main.png")}`);

    // The embedded page's origin is now the one refused.
    await app.driver.get("app://localhost/index.html");
    assertRefused(app, await app.call("main", "app_version"), "app://localhost");
  });
});

test("make dev refuses a port that another server holds, and starts nothing", async (t) => {
  // Another server on the development port: another project's, or a `make dev` left running.
  const other = createServer((_, res) => res.end("another server"));
  await new Promise((resolve, reject) => {
    other.once("error", reject);
    other.listen(1450, "localhost", resolve);
  });
  const home = mkdtempSync(join(tmpdir(), "quillowind-e2e-"));
  t.after(async () => {
    other.close();
    await removeHome(home);
  });

  const dev = spawn(DEV_SCRIPT, [dirname(process.env.QW_BINARY)], {
    env: privateEnv(home),
    detached: true,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  dev.stderr.on("data", (d) => (stderr += d));
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => {
      // Still running: it started the program. End the whole group it leads.
      process.kill(-dev.pid, "SIGTERM");
      resolve(null);
    }, 30000);
    dev.on("close", (c) => {
      clearTimeout(timer);
      resolve(c);
    });
  });
  assert.equal(code, 1, stderr);
  assert.match(stderr, /^dev: port 1450 is already in use/);
  // The program never ran: it would have made its data and log folders first thing.
  assert.deepEqual([existsSync(join(home, "data")), existsSync(join(home, "state"))], [false, false]);
});
