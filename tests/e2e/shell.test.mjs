// The application shell in the real webview: windows, title, closing, and the command
// transport's answers and refusals.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { startApp, eventually } from "./lib/harness.mjs";

test("an English session", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());

  await t.test("both windows exist after start and only main is visible", async () => {
    const handles = await app.handles();
    assert.deepEqual(Object.keys(handles).sort(), ["main", "overlay"]);
    await app.inWindow("main");
    assert.equal(await app.driver.executeScript("return document.visibilityState"), "visible");
    await app.inWindow("overlay");
    assert.equal(await app.driver.executeScript("return document.visibilityState"), "hidden");
    assert.equal(await app.driver.executeScript("return location.pathname"), "/overlay.html");
    // The overlay's page carries the pill alone, not the main window's views and data.
    assert.equal(await app.driver.executeScript('return document.querySelectorAll("[data-window=overlay] [data-part=pill]").length'), 1);
    assert.equal(await app.driver.executeScript("return document.querySelector('nav, [data-tour]')"), null);

    // On the X server: main is on screen, nothing else of ours is.
    const mapped = app.xWindows().filter((w) => w.mapped);
    assert.deepEqual(mapped.map((w) => w.title), ["Quillowind"]);
    // With the application's icon in the task switcher, not the window manager's generic one.
    assert.deepEqual(app.xIcons(mapped[0].id), ["64 x 64"]);
  });

  await t.test("the page is served with its content security policy", async () => {
    await app.inWindow("main");
    const csp = await app.driver.executeAsyncScript(`const done = arguments[0];
      fetch("/index.html").then((r) => done(r.headers.get("content-security-policy")));`);
    assert.equal(
      csp,
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
        "font-src 'self' data:; script-src 'self'; media-src 'self' blob:; " +
        "connect-src 'self' ipc:; frame-src https://*.quillowindpay.com https://*.quillowindpay-test.com " +
        // Under automation the tests' own payment page on this computer may be framed too.
        "https://127.0.0.1:*",
    );
    // The policy is in force: an inline script does not run.
    const ran = await app.driver.executeAsyncScript(`const done = arguments[0];
      window.__inlineRan = false;
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      setTimeout(() => done(window.__inlineRan), 100);`);
    assert.equal(ran, false);
  });

  await t.test("current_status answers the idle status exactly", async () => {
    const reply = await app.call("main", "current_status");
    assert.equal(reply.status, 200);
    assert.match(reply.type, /^application\/json/);
    assert.equal(reply.text, '{"stage":"idle","message":null,"code":null}');
  });

  await t.test("app_version and system_language", async () => {
    assert.equal((await app.call("main", "app_version")).text, '"0.2.3"');
    assert.equal((await app.call("overlay", "system_language")).text, '"en"');
  });

  await t.test("unknown names are not found, exactly and case-sensitively", async () => {
    for (const name of ["no_such_command", "", "APP_VERSION"]) {
      const reply = await app.call("main", name);
      assert.notEqual(reply.status, 200, name);
      assert.equal(reply.text, `Command ${name} not found`);
    }
  });

  await t.test("a body that is not a JSON object is refused before dispatch", async () => {
    await app.inWindow("main");
    const reply = await app.driver.executeAsyncScript(`const done = arguments[0];
      fetch("ipc://localhost/app_version", { method: "POST",
        headers: { "Content-Type": "application/json" }, body: new TextEncoder().encode("[1,2]") })
        .then(async (r) => done({ status: r.status, text: await r.text() }));`);
    assert.equal(reply.status, 400);
    assert.equal(reply.text, "malformed request body: expected a JSON object");
  });
});

test("closing main hides it and the process keeps running", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());

  app.requestClose("Quillowind");
  await eventually(() => !app.xWindows().find((w) => w.title === "Quillowind")?.mapped);
  await app.inWindow("main");
  await eventually(async () =>
    (await app.driver.executeScript("return document.visibilityState")) === "hidden");
  // A hidden page is never drawn, so WebKit would keep every transition a status change starts
  // there: while hidden the page starts none, and once shown again they are back.
  const tryButtonTransition = () =>
    app.driver.executeScript(
      `return [document.documentElement.hasAttribute("data-still"),
               getComputedStyle(document.querySelector("[data-tour=try]")).transitionDuration];`,
    );
  assert.deepEqual(await tryButtonTransition(), [true, "0s"]);

  // Still alive: both pages answer, and show_main_window brings main back.
  assert.equal((await app.call("overlay", "app_version")).text, '"0.2.3"');
  assert.equal((await app.call("main", "show_main_window")).text, "null");
  await eventually(() => app.xWindows().find((w) => w.title === "Quillowind")?.mapped);
  await app.inWindow("main");
  assert.ok(
    await eventually(async () => {
      const [still, duration] = await tryButtonTransition();
      return !still && duration !== "0s";
    }),
    "the page shown again has its transitions back",
  );
});

test("the title follows a Chinese system language", async (t) => {
  const app = await startApp({ LANGUAGE: "zh_CN:en_US", LANG: "zh_CN.UTF-8" });
  t.after(() => app.quit());
  const main = await eventually(() => app.xWindows().find((w) => w.mapped));
  assert.equal(main.title, "澜笺");
  assert.equal((await app.call("main", "system_language")).text, '"zh"');
});

test("a page from a foreign origin cannot call commands", async (t) => {
  const server = createServer((_, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<!doctype html><title>foreign</title><p>foreign page</p>");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(async () => {
    await app.quit();
    server.close();
  });

  await app.inWindow("main");
  await app.driver.get(`http://127.0.0.1:${server.address().port}/`);
  assert.equal(await app.driver.getTitle(), "foreign");

  // A simple request (no preflight) and a JSON request (with one): neither may run.
  const replies = await app.driver.executeAsyncScript(`const done = arguments[0];
    const attempt = (init) => fetch("ipc://localhost/hide_main_window", { method: "POST", ...init })
      .then((r) => r.status).catch(() => "network error");
    Promise.all([
      attempt({}),
      attempt({ headers: { "Content-Type": "application/json" }, body: new TextEncoder().encode("{}") }),
    ]).then(done);`);
  for (const r of replies) assert.notEqual(r, 200);
  // hide_main_window did not run: main is still on screen. The refusals were ours, not the
  // webview's: the transport saw both calls and turned them away.
  assert.ok(app.xWindows().find((w) => w.title === "Quillowind")?.mapped);
  const refusals = app.logText().match(/refused a command call from http:\/\/127\.0\.0\.1:\d+/g);
  assert.ok(refusals && refusals.length >= 2, app.logText());
});
