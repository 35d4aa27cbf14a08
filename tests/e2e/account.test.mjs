// The built-in service's account in the real application, against a stand-in service on this
// computer: sign-in by code, the account, an order paid while the page polls it, sign-out, and a
// dictation through the built-in service with the stored session.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/harness.mjs";
import { serviceError, startService } from "./lib/service.mjs";
import {
  eventually,
  readClipboard,
  setClipboard,
  sleep,
  speak,
  sql,
  startPasteTarget,
  watchStatus,
} from "./lib/dictation.mjs";

const EMAIL = { email: "ada@example.com" };

const storedToken = (app) => sql(app, "SELECT api_key FROM providers WHERE preset = 'quillowind'");

// Calls a command from the main page and gives its JSON reply; any failure fails the test.
async function call(app, name, args = {}) {
  const reply = await app.call("main", name, args);
  assert.equal(reply.status, 200, `${name}: ${reply.text}`);
  return JSON.parse(reply.text);
}

async function signIn(app, service) {
  assert.equal(await call(app, "account_send_code", { identity: EMAIL }), null);
  assert.equal(await call(app, "account_verify", { identity: EMAIL, code: " 123456 " }), null);
  assert.equal(storedToken(app), service.options.token);
}

test("signing in, following an order until it is paid, and signing out", async (t) => {
  const service = await startService({ token: "tok-e2e-account", paidAfter: 2 });
  t.after(() => service.close());
  const app = await startApp({ LANG: "en_US.UTF-8", ...service.env });
  t.after(() => app.quit());
  const changes = await app.watchEvents("main", "quillowind://data-changed");

  // Signed out: the status asks nothing and the plans need no session.
  assert.equal(await call(app, "account_status"), null);
  assert.equal(service.requestsTo("/me").length, 0);
  assert.equal((await call(app, "account_plans")).plans.length, 5);
  assert.equal(service.requestsTo("/plans")[0].headers.authorization, undefined);

  await signIn(app, service);
  const [codeRequest] = service.requestsTo("/auth/code");
  assert.deepEqual(codeRequest.json, { email: "ada@example.com", lang: "en" });
  assert.equal(codeRequest.headers.authorization, undefined);
  assert.deepEqual(service.requestsTo("/auth/verify")[0].json, {
    email: "ada@example.com",
    code: "123456",
    lang: "en",
  });
  assert.ok(await eventually(async () => (await changes()).includes("account")));

  const account = await call(app, "account_status");
  assert.equal(account.email, "ada@example.com");
  assert.equal(account.plan_id, "free");
  assert.equal(service.requestsTo("/me").at(-1).headers.authorization, "Bearer tok-e2e-account");

  const order = await call(app, "account_create_order", {
    order: { kind: "plan", plan_id: "standard", cycle: "monthly" },
  });
  assert.equal(order.status, "pending");
  assert.match(order.pay_url, /^http:\/\/127\.0\.0\.1:\d+\/pay\/order-1$/);

  const announced = async () => (await changes()).filter((c) => c === "account").length;
  const before = await announced();
  for (const expected of ["pending", "pending"]) {
    assert.equal((await call(app, "account_order", { id: order.id })).status, expected);
  }
  assert.equal(await announced(), before, "a pending order announces nothing");
  assert.equal((await call(app, "account_order", { id: order.id })).status, "paid");
  assert.ok(await eventually(async () => (await announced()) === before + 1), "the paid order reached the page");
  assert.equal((await call(app, "account_status")).plan_id, "standard");

  assert.equal(await call(app, "account_sign_out"), null);
  assert.equal(storedToken(app), "");
  const [logout] = service.requestsTo("/auth/logout");
  assert.equal(logout.headers.authorization, "Bearer tok-e2e-account");
  assert.ok(await eventually(async () => (await announced()) === before + 2));
  // Signed out, nothing more goes to the service with a session.
  const asked = service.requests.length;
  assert.equal(await call(app, "account_status"), null);
  const refused = await app.call("main", "account_order", { id: order.id });
  assert.equal(refused.status >= 400, true);
  assert.equal(refused.text, "Sign in to buy words.");
  assert.equal(service.requests.length, asked);

  // The log names endpoints and statuses, never the session, the code or the address.
  const log = app.logText();
  assert.match(log, /POST \/auth\/verify answered 200 OK/);
  for (const secret of ["tok-e2e-account", "123456", "ada@example.com"]) {
    assert.ok(!log.includes(secret), `the log holds ${secret}`);
  }
});

test("a dictation through the built-in service sends the stored session with Ogg Opus", async (t) => {
  const HEARD = "Dictated through the service.";
  const service = await startService({ token: "tok-e2e-dictation", transcript: HEARD });
  t.after(() => service.close());
  const app = await startApp({ LANG: "en_US.UTF-8", ...service.env });
  t.after(() => app.quit());
  await signIn(app, service);
  const target = await startPasteTarget("Service paste target");
  t.after(() => target.close());
  await setClipboard("copied before");
  const stages = await watchStatus(app);
  // Each of the two choices both ways, in two dictations; the stored settings say which.
  const choices = [
    { polish: true, layout: false },
    { polish: false, layout: true },
  ];
  const choose = async (choice) =>
    call(app, "save_settings", { value: { ...(await call(app, "get_settings")), ...choice } });
  await choose(choices[0]);

  assert.equal(await call(app, "start_dictation"), null);
  target.focus();
  await speak("Testing the built in service.");
  await sleep(300);
  assert.equal(await call(app, "stop_dictation"), null);

  assert.ok(await eventually(() => target.text() === HEARD), `field holds "${target.text()}"`);
  assert.ok(await eventually(async () => (await stages()).at(-1) === "idle"));
  assert.deepEqual(await stages(), ["recording", "transcribing", "done", "idle"]);
  assert.ok(await eventually(() => readClipboard() === "copied before"));

  const uploads = service.requestsTo("/audio/transcriptions");
  assert.equal(uploads.length, 1);
  const [upload] = uploads;
  assert.equal(upload.method, "POST");
  assert.equal(upload.headers.authorization, "Bearer tok-e2e-dictation");
  assert.match(upload.headers["content-type"], /^multipart\/form-data; boundary=/);
  const body = upload.body.toString("latin1");
  assert.match(body, /filename="speech\.ogg"\r\nContent-Type: audio\/ogg\r\n\r\nOggS/);
  assert.ok(body.includes("OpusHead"), "the upload is Ogg Opus");
  assert.equal(sql(app, "SELECT output FROM takes"), HEARD);

  await choose(choices[1]);
  assert.equal(await call(app, "start_dictation"), null);
  await speak("Testing the other choices.");
  await sleep(300);
  assert.equal(await call(app, "stop_dictation"), null);
  assert.ok(await eventually(() => service.requestsTo("/audio/transcriptions").length === 2));
  assert.ok(await eventually(async () => (await stages()).at(-1) === "idle"));

  const field = (text, name) => text.match(new RegExp(`name="${name}"\r\n\r\n([^\r]*)\r\n`))?.[1];
  const sent = service.requestsTo("/audio/transcriptions").map((request) => {
    const text = request.body.toString("latin1");
    return { polish: field(text, "polish"), layout: field(text, "layout") };
  });
  assert.deepEqual(
    sent,
    choices.map(({ polish, layout }) => ({ polish: String(polish), layout: String(layout) })),
  );
});

test("a transcription error that echoes the session shows it neither in the log nor to the pages", async (t) => {
  const TOKEN = "tok-abc123";
  const service = await startService({ token: TOKEN });
  t.after(() => service.close());
  const app = await startApp({ LANG: "en_US.UTF-8", ...service.env });
  t.after(() => app.quit());
  await signIn(app, service);
  const statuses = {
    main: await app.watchEvents("main", "quillowind://status"),
    overlay: await app.watchEvents("overlay", "quillowind://status"),
  };
  const echoes = [
    // A careless service quoting the request's Authorization header in its code and its message.
    {
      code: `invalid_audio-Bearer ${TOKEN}`,
      message: `echo: Bearer ${TOKEN}`,
      shown: "invalid_audio-Bearer ***",
      logged: "invalid_audio-Bearer *** echo: Bearer ***",
    },
    // One that glues the session to the words around it.
    {
      code: `invalid_session_${TOKEN}`,
      message: `session${TOKEN}expired`,
      shown: "invalid_session_***",
      logged: "invalid_session_*** session***expired",
    },
  ];

  for (const [i, echo] of echoes.entries()) {
    service.answer("POST", "/audio/transcriptions", serviceError(400, echo.code, echo.message));
    const seenBefore = {};
    for (const [page, seen] of Object.entries(statuses)) seenBefore[page] = (await seen()).length;

    assert.equal(await call(app, "start_dictation"), null);
    await speak("The service will refuse this one.");
    await sleep(300);
    const stopped = await app.call("main", "stop_dictation");
    assert.ok(stopped.status >= 400, stopped.text);
    assert.equal(stopped.text, "Quillowind's service answered with an error (400). Try again in a moment.");
    assert.equal(service.requestsTo("/audio/transcriptions")[i].headers.authorization, `Bearer ${TOKEN}`);

    for (const [page, seen] of Object.entries(statuses)) {
      const failed = await eventually(async () =>
        (await seen()).slice(seenBefore[page]).find((s) => s.stage === "error"),
      );
      assert.ok(failed, `the ${page} page received the error status`);
      assert.equal(failed.code, echo.shown, page);
      assert.ok(!JSON.stringify(await seen()).includes(TOKEN), `the ${page} page received the session`);
    }
    assert.ok(app.logText().includes(`quillowind service 400 Bad Request: ${echo.logged}`), echo.logged);
  }
  assert.ok(!app.logText().includes(TOKEN), "the log holds the session");
  const errors = sql(app, "SELECT error FROM takes").split("\n");
  assert.equal(errors.length, echoes.length, "one error take for each dictation");
  assert.ok(!errors.some((error) => error.includes(TOKEN)), "a take holds the session");
  // The session itself is kept: the service refused the audio, not the session.
  assert.equal(storedToken(app), TOKEN);
});
