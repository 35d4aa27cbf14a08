// The command transport against what any code of the page can send it: every kind of request
// body, bodies nested far too deep or far too large, arguments of the wrong kind, and outside
// text that would forge or flood the log. Each answer is checked, and that the process lives on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/harness.mjs";

// The bodies the page can build, by kind, from a text (the page's policy runs no code made of
// strings, so the builders are named rather than sent).
const BODIES = `{
  "string": (t) => ({ body: t, headers: { "Content-Type": "application/json" } }),
  "ArrayBuffer": (t) => ({ body: new TextEncoder().encode(t).buffer, headers: { "Content-Type": "application/json" } }),
  "typed array": (t) => ({ body: new TextEncoder().encode(t), headers: { "Content-Type": "application/json" } }),
  "DataView": (t) => ({ body: new DataView(new TextEncoder().encode(t).buffer), headers: { "Content-Type": "application/json" } }),
  "Blob": (t) => ({ body: new Blob([t], { type: "application/json" }) }),
  "empty Blob": () => ({ body: new Blob([]) }),
  "File": (t) => ({ body: new File([t], "args.json", { type: "application/json" }) }),
  "FormData": (t) => { const f = new FormData(); f.append("args", t); f.append("file", new File([t], "x.json")); return { body: f }; },
  "URLSearchParams": (t) => ({ body: new URLSearchParams({ args: t }) }),
  "ReadableStream": (t) => ({ body: new Blob([t]).stream(), headers: { "Content-Type": "application/json" } }),
  "raw bytes": (t) => ({ body: new TextEncoder().encode(t), headers: { "Content-Type": "application/octet-stream" } }),
  "deep": () => ({ body: '{"value":' + "[".repeat(70000) + "]".repeat(70000) + "}", headers: { "Content-Type": "application/json" } }),
  "40 MiB": () => ({ body: new Uint8Array(40 * 1024 * 1024).fill(32), headers: { "Content-Type": "application/json" } }),
}`;

// Sends one request from the page of main with a body of `kind` made from `text`, through
// fetch, a Request or XMLHttpRequest; resolves with { status, type, text }.
async function send(app, name, kind, text = "", how = "fetch") {
  await app.inWindow("main");
  return app.driver.executeAsyncScript(
    `const [name, kind, text, how, done] = arguments;
     const { body, headers } = (${BODIES})[kind](text);
     const url = "ipc://localhost/" + encodeURIComponent(name);
     const answer = async (r) =>
       done({ status: r.status, type: r.headers.get("content-type"), text: await r.text() });
     const failed = (e) => done({ status: 0, type: null, text: String(e) });
     if (how === "xhr") {
       const xhr = new XMLHttpRequest();
       xhr.open("POST", url);
       for (const [k, v] of Object.entries(headers ?? {})) xhr.setRequestHeader(k, v);
       xhr.onload = () => done({ status: xhr.status, type: xhr.getResponseHeader("content-type"), text: xhr.responseText });
       xhr.onerror = () => failed("xhr error");
       xhr.send(body);
     } else if (how === "request") {
       fetch(new Request(url, { method: "POST", headers, body })).then(answer, failed);
     } else {
       fetch(url, { method: "POST", headers, body }).then(answer, failed);
     }`,
    name,
    kind,
    text,
    how,
  );
}

async function assertAlive(app) {
  const reply = await app.call("main", "app_version");
  assert.equal(reply.status, 200, "the application no longer answers");
  assert.equal(reply.text, '"0.2.3"');
}

const ARGS = '{"folderId":null,"limit":0,"search":null}';
// The answer to a call whose body the transport script did not send: it is refused unread.
const UNREAD = "malformed request body: only the page's own transport can send a body";

test("the transport survives what the page can send", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());

  await t.test("every kind of body is read, or refused with a reason", async () => {
    const malformed = /^malformed request body: /;
    const cases = [
      ["string", 200, "[]"],
      ["ArrayBuffer", 200, "[]"],
      ["typed array", 200, "[]"],
      ["DataView", 200, "[]"],
      ["Blob", 200, "[]"],
      ["empty Blob", 200, "[]"],
      ["File", 200, "[]"],
      ["FormData", 400, malformed],
      ["URLSearchParams", 400, malformed],
      ["ReadableStream", null, null],
    ];
    for (const how of ["fetch", "request", "xhr"]) {
      for (const [kind, status, text] of cases) {
        const label = `${kind} through ${how}`;
        const reply = await send(app, "list_takes", kind, ARGS, how);
        if (how === "xhr") {
          // The page holds an XMLHttpRequest from open to send and after: its body is never
          // the transport's, whatever it is.
          assert.deepEqual({ status: reply.status, text: reply.text }, { status: 400, text: UNREAD }, label);
        } else if (how === "request" && kind === "FormData") {
          // WebKit cannot read back a Request's form that holds a file: the call is not made.
          assert.match(reply.text, /^(InvalidStateError|malformed request body)/, label);
          assert.ok(reply.status === 0 || reply.status === 400, label);
        } else if (status === null) {
          // A stream is not a body every way of sending takes; whatever the answer, it is one.
          assert.ok(reply.status === 0 || reply.status === 200 || reply.status === 400, label);
        } else {
          assert.equal(reply.status, status, `${label}: ${reply.text}`);
          if (text instanceof RegExp) assert.match(reply.text, text, label);
          else assert.equal(reply.text, text, label);
        }
        await assertAlive(app);
      }
    }
  });

  await t.test("a beacon with a Blob body leaves the application running", async () => {
    await app.inWindow("main");
    await app.driver.executeScript(
      `navigator.sendBeacon("ipc://localhost/list_takes", new Blob(['{"limit":0}']));`,
    );
    await new Promise((r) => setTimeout(r, 300));
    await assertAlive(app);
  });

  await t.test("a Blob body sent around the transport script leaves the application running", async () => {
    await app.inWindow("main");
    // An address that names the page the first time it is read and the transport the second,
    // and a Request of a frame the page made for itself: neither carries the transport's mark.
    const replies = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const answer = (r) => r.text().then((text) => ({ status: r.status, text }));
       const failed = (e) => ({ status: 0, text: String(e) });
       let reads = 0;
       const changing = {
         toString: () => (reads++ === 0 ? "app://localhost/index.html" : "ipc://localhost/current_status"),
       };
       const turning = fetch(changing, { method: "POST", body: new Blob(["{}"]) }).then(answer, failed);
       const frame = document.createElement("iframe");
       document.body.appendChild(frame);
       const framed = fetch(new frame.contentWindow.Request("ipc://localhost/current_status",
           { method: "POST", body: new Blob(["{}"]) })).then(answer, failed);
       const direct = frame.contentWindow.fetch("ipc://localhost/current_status",
           { method: "POST", body: new Blob(["{}"]) }).then(answer, failed);
       Promise.all([turning, framed, direct]).then((all) => { frame.remove(); done(all); });`,
    );
    // The changing address is read once, as the page's: it is served the page.
    assert.equal(replies[0].status, 200, replies[0].text.slice(0, 200));
    assert.match(replies[0].text, /<html/i);
    // The frame's Request, handed to the window's fetch, is carried as bytes.
    assert.equal(replies[1].status, 200, replies[1].text);
    assert.deepEqual(JSON.parse(replies[1].text), { stage: "idle", message: null, code: null });
    // The frame's own fetch has no transport script: its body is refused unread.
    assert.deepEqual(replies[2], { status: 400, text: UNREAD });
    const status = await app.call("main", "current_status");
    assert.equal(status.status, 200, status.text);
    assert.deepEqual(JSON.parse(status.text), { stage: "idle", message: null, code: null });
    await assertAlive(app);
  });

  await t.test("an XMLHttpRequest the page holds never carries the transport's mark", async () => {
    // Two ways for the page to send a body of its own on a request it had the transport send:
    // from inside the transport's own work (A: a replaced Uint8Array runs while the form is
    // turned into bytes, and sends with a blank frame's untouched send), and after a send the
    // engine skipped without a word (B: while a frame unloads, sync loads are refused, and
    // after enough of them every send of that turn is ignored). A form holding a file took the
    // process down; a Blob was read as empty and ran as {}.
    for (const route of ["A", "B"]) {
      for (const kind of ["Blob", "form with a file"]) {
        const label = `route ${route}, ${kind}`;
        await app.inWindow("main");
        const reply = await app.driver.executeAsyncScript(
          `const [route, kind, done] = arguments;
           const own = () => {
             if (kind === "Blob") return new Blob(['{"limit":0}']);
             const form = new FormData();
             form.append("x", new File(["abc"], "x.bin"));
             return form;
           };
           const frame = document.body.appendChild(document.createElement("iframe"));
           const send = frame.contentWindow.XMLHttpRequest.prototype.send;
           const U8 = Uint8Array;
           const x = new XMLHttpRequest();
           x.open("POST", "ipc://localhost/list_takes");
           let starts = 0;
           x.onloadstart = () => starts++;
           const finish = (answer) => {
             window.Uint8Array = U8;
             frame.remove();
             done({ ...answer, starts });
           };
           x.onload = () => finish({ status: x.status, text: x.responseText });
           x.onerror = () => finish({ status: 0, text: "xhr error" });
           if (route === "A") {
             const evil = {};
             Object.defineProperty(evil, Symbol.iterator, {
               get() { window.Uint8Array = U8; send.call(x, own()); },
             });
             window.Uint8Array = function () { return { buffer: evil, set() {}, length: 0 }; };
             const form = new FormData();
             form.append("a", "b");
             x.send(form);
           } else {
             const gone = document.body.appendChild(document.createElement("iframe"));
             gone.contentWindow.addEventListener("unload", () => {
               for (let i = 0; i < 6; i++) {
                 try {
                   const sync = new XMLHttpRequest();
                   sync.open("GET", "app://localhost/", false);
                   sync.send();
                 } catch {}
               }
               x.send('{"limit":0}');
             });
             gone.remove();
             // The engine takes sends again from a later turn on; until then it skips them too.
             let tries = 0;
             const resend = () => {
               try { send.call(x, own()); } catch (e) { return finish({ status: -1, text: String(e) }); }
               if (starts === 0 && ++tries < 100) setTimeout(resend, 10);
             };
             setTimeout(resend, 0);
           }`,
          route,
          kind,
        );
        // One send started: the page's own (in B, the skipped one started nothing).
        assert.deepEqual(reply, { status: 400, text: UNREAD, starts: 1 }, label);
        const status = await app.call("main", "current_status");
        assert.equal(status.status, 200, `${label}: ${status.text}`);
        assert.deepEqual(JSON.parse(status.text), { stage: "idle", message: null, code: null }, label);
      }
    }
  });

  await t.test("a form is made into bytes with nothing the page replaced", async () => {
    await app.inWindow("main");
    const { used, reply } = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const file = new File(['{"qw-probe":1}'], "qw-probe.bin", { type: "application/json" });
       const form = new FormData();
       form.append("qw-probe", "text");
       form.append("qw-probe-file", file);
       const used = [];
       const undo = [];
       const replace = (owner, name, make) => {
         const was = Object.getOwnPropertyDescriptor(owner, name);
         Object.defineProperty(owner, name, { ...was, ...make(was) });
         undo.push(() => Object.defineProperty(owner, name, was));
       };
       const probe = (text) => typeof text === "string" && text.includes("qw-probe");
       const watch = (owner, name, mine) =>
         replace(owner, name, (was) => ({
           value: function (...args) {
             if (mine(this, args)) used.push(name);
             return Reflect.apply(was.value, this, args);
           },
         }));
       const U8 = Uint8Array;
       window.Uint8Array = function (...args) { used.push("Uint8Array"); return new U8(...args); };
       undo.push(() => { window.Uint8Array = U8; });
       watch(Promise, "all", () => true);
       watch(FormData.prototype, "forEach", (self) => self === form);
       watch(FormData.prototype, "entries", (self) => self === form);
       watch(Blob.prototype, "arrayBuffer", (self) => self === file);
       watch(TextEncoder.prototype, "encode", (self, args) => probe(args[0]));
       watch(String.prototype, "replace", (self) => probe(String(self)));
       replace(File.prototype, "name", (was) => ({
         get() {
           if (this === file) used.push("name");
           return Reflect.apply(was.get, this, []);
         },
       }));
       fetch("ipc://localhost/list_takes", { method: "POST", body: form })
         .then(async (r) => ({ status: r.status, text: await r.text() }),
               (e) => ({ status: 0, text: String(e) }))
         .then((reply) => {
           for (const step of undo.reverse()) step();
           done({ used, reply });
         });`,
    );
    assert.deepEqual(used, []);
    // A form is no JSON: it is read, and refused for what it holds.
    assert.equal(reply.status, 400, reply.text);
    assert.match(reply.text, /^malformed request body: /);
    assert.notEqual(reply.text, UNREAD);
    await assertAlive(app);
  });

  await t.test("an ipc: address on another host is not answered", async () => {
    await app.inWindow("main");
    const replies = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const post = (url) => fetch(url, { method: "POST", headers: { "Content-Type": "application/json" },
           body: '{"limit":0}' })
         .then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ status: 0, text: String(e) }));
       Promise.all([post("ipc://elsewhere.example/list_takes"), post("ipc://localhost.example/app_version"),
                    post("ipc://localhost/app_version")]).then(done);`,
    );
    const elsewhere = { status: 404, text: "commands are answered at ipc://localhost only" };
    assert.deepEqual(replies, [elsewhere, elsewhere, { status: 200, text: '"0.2.3"' }]);
    await assertAlive(app);
  });

  await t.test("an object of 200,000 keys is read at once, and a NUL ends no body", async () => {
    await app.inWindow("main");
    const timed = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const keys = (n, extra) => "{" + Array.from({ length: n }, (_, i) => '"k' + i + '":' + i).join(",") + extra + "}";
       const post = (name, text) => {
         const started = performance.now();
         return fetch("ipc://localhost/" + name, { method: "POST",
             headers: { "Content-Type": "application/json" }, body: new TextEncoder().encode(text) })
           .then(async (r) => ({ status: r.status, text: (await r.text()).slice(0, 200),
                                 ms: performance.now() - started }));
       };
       const many = keys(200000, "");
       Promise.all([post("app_version", many), post("app_version", keys(200000, ',"k5":0')),
                    post("get_settings", "{}")]).then(done);`,
    );
    // Generous bounds, far above the figure the benchmark prints: a reader that compares each
    // key with every other takes minutes here, and holds the settings behind it.
    assert.deepEqual(timed.map(({ status, text }) => ({ status, text })).slice(0, 2), [
      { status: 200, text: '"0.2.3"' },
      { status: 400, text: "malformed request body: duplicate field `k5`" },
    ]);
    assert.ok(timed[0].ms < 20000, `200,000 keys took ${timed[0].ms} ms`);
    assert.equal(timed[2].status, 200, timed[2].text);
    assert.ok(timed[2].ms < 20000, `get_settings waited ${timed[2].ms} ms`);

    for (const text of ["{}\u0000anything", "{}\u0000"]) {
      const reply = await send(app, "app_version", "string", text);
      assert.deepEqual(
        { status: reply.status, text: reply.text },
        { status: 400, text: "malformed request body: trailing characters" },
        JSON.stringify(text),
      );
    }
    await assertAlive(app);
  });

  await t.test("a value nested 70,000 levels deep is a bad request", async () => {
    const reply = await send(app, "save_settings", "deep");
    assert.equal(reply.status, 400);
    assert.equal(reply.text, "malformed request body: nested deeper than 256 levels");
    await assertAlive(app);
  });

  await t.test("a 40 MiB body is refused, a 31 MiB one is read while others are answered", async () => {
    const large = await send(app, "save_settings", "40 MiB");
    assert.equal(large.status, 413);
    assert.equal(large.text, "request body too large");

    await app.inWindow("main");
    const both = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const text = '{"value":"' + "x".repeat(31 * 1024 * 1024) + '"}';
       const post = (name, body) => fetch("ipc://localhost/" + name, { method: "POST",
           headers: { "Content-Type": "application/json" }, body: new TextEncoder().encode(body) })
         .then(async (r) => ({ status: r.status, text: (await r.text()).slice(0, 200) }));
       Promise.all([post("save_settings", text), post("app_version", "{}")]).then(done);`,
    );
    const refused = 'invalid args `value` for command `save_settings`: invalid type: string "';
    assert.deepEqual(both[0], {
      status: 400,
      text: refused + "x".repeat(200 - refused.length),
    });
    assert.deepEqual(both[1], { status: 200, text: '"0.2.3"' });
    await assertAlive(app);
  });

  await t.test("argument errors are bad requests, raw bodies are not arguments", async () => {
    const cases = [
      ["list_takes", "string", '{"limit":"ten"}',
        'invalid args `limit` for command `list_takes`: invalid type: string "ten", expected an integer or null'],
      ["list_takes", "string", JSON.stringify({ search: "x".repeat(50000) }),
        "invalid args `search` for command `list_takes`: a search text is at most 1000 characters long"],
      ["list_takes", "raw bytes", ARGS,
        "invalid args `folderId` for command `list_takes`: command list_takes takes JSON arguments, not a raw body"],
      ["save_settings", "string", "{}",
        "invalid args `value` for command `save_settings`: command save_settings missing required key value"],
    ];
    for (const [name, kind, body, text] of cases) {
      const reply = await send(app, name, kind, body);
      assert.equal(reply.status, 400, text);
      assert.equal(reply.text, text);
    }
    await assertAlive(app);
  });

  await t.test("a shortcut can neither forge a log record nor flood the log", async () => {
    const stored = JSON.parse((await app.call("main", "get_settings")).text);
    const forged = "Control+X\n2020-01-01T00:00:00.000Z [quillowind_lib] [error] forged";
    for (const mainShortcut of [forged, "K".repeat(10 * 1000 * 1000)]) {
      const reply = await app.call("main", "save_settings", { value: { ...stored, mainShortcut } });
      assert.equal(reply.status, 200, reply.text.slice(0, 200));
    }
    await app.call("main", "save_settings", { value: stored });
    const lines = app.logText().split("\n");
    assert.ok(!lines.some((line) => line.startsWith("2020-01-01")), "a record was forged");
    assert.ok(
      lines.some((line) => line.includes("Control+X\\n2020-01-01T00:00:00.000Z")),
      "the shortcut's line break is not shown escaped",
    );
    const longest = Math.max(...lines.map((line) => Buffer.byteLength(line)));
    assert.ok(longest < 1200, `a log line of ${longest} bytes`);
    await assertAlive(app);
  });
});
