// A stand-in for the built-in service on this computer, for the end-to-end tests: sign-in by
// code, sessions, the account record, identities, plans, quotes, orders that get paid after a
// number of polls or from its own payment page, and transcription. The application is pointed
// at it with `env` (its base address override, which accepts loopback addresses only).
//
//   const service = await startService({ codes: ["123456"], paidAfter: 2 });
//   const app = await startApp({ ...service.env });
//
// Every request is kept in `requests` ({ method, path, url, headers, body, receivedAt } with
// `body` a Buffer, `json` its JSON value when it has one, `receivedAt` the wall-clock time its
// head arrived) so tests can say what was and was not sent.
import { createServer } from "node:http";

const PREFIX = "/v1";

const json = (status, value) => ({ status, body: JSON.stringify(value) });

// The service's error answer.
export const serviceError = (status, code, message = code) =>
  json(status, { error: { code, message } });

const catalogue = () => ({
  plans: [
    { id: "free", name: "Free", monthly_words: 4000, monthly_price_fen: 0, yearly_price_fen: 0 },
    { id: "basic", name: "Basic", monthly_words: 30000, monthly_price_fen: 1500, yearly_price_fen: 15000 },
    { id: "standard", name: "Standard", monthly_words: 100000, monthly_price_fen: 2900, yearly_price_fen: 29000 },
    { id: "pro", name: "Pro", monthly_words: 300000, monthly_price_fen: 5900, yearly_price_fen: 59000 },
    { id: "unlimited", name: "Unlimited", monthly_words: null, monthly_price_fen: 9900, yearly_price_fen: 99000 },
  ],
  topup: { words: 10000, price_fen: 500, max_packs_per_order: 20 },
  free_monthly_words: 4000,
});

// The identity of a code request: exactly one of "phone" and "email", as text.
function identityOf(body) {
  if (!body || typeof body !== "object" || Array.isArray(body)) return null;
  const kinds = ["phone", "email"].filter((k) => k in body);
  if (kinds.length !== 1 || typeof body[kinds[0]] !== "string") return null;
  return { kind: kinds[0], value: body[kinds[0]] };
}

const pageOf = (order) => `<!doctype html>
<html><head><meta charset="utf-8"><title>Pay</title></head>
<body>
  <h1>Order ${order.id}</h1>
  <p id="amount">${order.amount_fen}</p>
  <form method="post" action="/pay/${encodeURIComponent(order.id)}">
    <button id="pay" type="submit">Pay</button>
  </form>
</body></html>`;

// Options (every one may be changed later through `service.options`):
//   codes       the codes that sign in and confirm identities (["123456"])
//   token       the token a sign-in hands out (default "session-<n>")
//   paidAfter   how many polls of GET /orders/{id} answer "pending" before "paid"; null: only
//               the payment page pays (2)
//   transcript  what /audio/transcriptions answers ("Hello from the service.")
//   account     members laid over the account record ({})
//   delayMs     how long every answer waits (0)
//   payBase     where orders send the payer: their pay_url is this followed by "/pay/<id>"
//               (the service itself, over plain http)
export async function startService(options = {}) {
  const state = {
    options: {
      codes: ["123456"],
      token: null,
      paidAfter: 2,
      transcript: "Hello from the service.",
      account: {},
      delayMs: 0,
      payBase: null,
      ...options,
    },
    sessions: new Set(),
    signIns: 0,
    phone: null,
    email: null,
    planId: "free",
    orders: new Map(),
    nextOrder: 1,
    // "METHOD /path" (below /v1) -> answer, until cleared; and answers for the next requests.
    scripted: new Map(),
    next: [],
  };
  const requests = [];
  let baseUrl = "";

  const record = () => ({
    plan_id: state.planId,
    plan_name: state.planId === "free" ? "Free" : catalogue().plans.find((p) => p.id === state.planId)?.name,
    monthly_words: state.planId === "unlimited" ? null : state.planId === "free" ? 4000 : 100000,
    remaining_words: state.planId === "free" ? 4000 : 100000,
    topup_words: 0,
    period_end: "2031-01-01T00:00:00+00:00",
    plan_ends_at: state.planId === "free" ? null : "2031-01-01T00:00:00+00:00",
    next_plan_id: null,
    next_plan_name: null,
    next_plan_starts_at: null,
    phone: state.phone,
    email: state.email,
    ...state.options.account,
  });

  const pay = (order) => {
    if (order.status !== "pending") return;
    order.status = "paid";
    if (order.plan_id) state.planId = order.plan_id;
  };

  function signedIn(method, path, req, body, token) {
    const route = `${method} ${path}`;
    if (route === "POST /auth/logout") {
      state.sessions.delete(token);
      return json(200, {});
    }
    if (route === "GET /me") return json(200, record());
    if (route === "DELETE /me") {
      state.sessions.clear();
      state.phone = state.email = null;
      state.planId = "free";
      return json(200, {});
    }
    if (route === "POST /me/identity/code") {
      return identityOf(body) ? json(200, {}) : serviceError(400, "invalid_email");
    }
    if (route === "POST /me/identity/verify") {
      const identity = identityOf(body);
      if (!identity) return serviceError(400, "invalid_email");
      if (!state.options.codes.includes(body.code)) return serviceError(400, "code_wrong");
      state[identity.kind] = identity.value;
      return json(200, {});
    }
    if (route === "DELETE /me/email" || route === "DELETE /me/phone") {
      const kind = path.slice(4);
      const other = kind === "email" ? "phone" : "email";
      if (!state[other]) return serviceError(400, "last_identity");
      state[kind] = null;
      return json(200, {});
    }
    if (route === "POST /orders/quote" || route === "POST /orders") {
      if (!body || typeof body !== "object" || !["plan", "topup"].includes(body.kind)) {
        return serviceError(400, "unknown_plan");
      }
      if (body.kind === "plan" && !catalogue().plans.some((p) => p.id === body.plan_id && p.id !== "free")) {
        return serviceError(400, "unknown_plan");
      }
      const plan = catalogue().plans.find((p) => p.id === body.plan_id);
      const amount =
        body.kind === "topup"
          ? 500 * (body.packs ?? 1)
          : body.cycle === "yearly"
            ? plan.yearly_price_fen
            : plan.monthly_price_fen;
      if (route === "POST /orders/quote") {
        return json(200, {
          amount_fen: amount,
          credit_fen: 0,
          starts: "now",
          starts_at: "2030-01-01T00:00:00+00:00",
          ends_at: "2030-02-01T00:00:00+00:00",
        });
      }
      const id = `order-${state.nextOrder++}`;
      const order = { id, status: "pending", pay_url: `${state.options.payBase ?? baseUrl}/pay/${id}`, amount_fen: amount, polls: 0 };
      for (const member of ["plan_id", "cycle", "packs"]) if (member in body) order[member] = body[member];
      state.orders.set(id, order);
      return json(200, publicOrder(order));
    }
    if (method === "GET" && path.startsWith("/orders/")) {
      const order = state.orders.get(decodeURIComponent(path.slice(8)));
      if (!order) return serviceError(404, "order_not_found");
      order.polls++;
      if (state.options.paidAfter !== null && order.polls > state.options.paidAfter) pay(order);
      return json(200, publicOrder(order));
    }
    if (route === "POST /audio/transcriptions") return json(200, { text: state.options.transcript });
    return serviceError(404, "not_found");
  }

  function answer(method, path, req, body) {
    // The payment page lives outside /v1, as a payment service's would.
    if (path.startsWith("/pay/")) {
      const order = state.orders.get(decodeURIComponent(path.slice(5)));
      if (!order) return { status: 404, body: "no such order", type: "text/plain" };
      if (method === "POST") pay(order);
      return { status: 200, body: pageOf(order), type: "text/html; charset=utf-8" };
    }
    if (!path.startsWith(`${PREFIX}/`)) return serviceError(404, "not_found");
    const inner = path.slice(PREFIX.length);
    const route = `${method} ${inner}`;
    if (state.scripted.has(route)) return state.scripted.get(route);
    if (route === "GET /plans") return json(200, catalogue());
    if (route === "POST /auth/code") {
      return identityOf(body) && body.lang ? json(200, {}) : serviceError(400, "invalid_phone");
    }
    if (route === "POST /auth/verify") {
      const identity = identityOf(body);
      if (!identity) return serviceError(400, "invalid_phone");
      if (!state.options.codes.includes(body.code)) return serviceError(400, "code_wrong");
      state.signIns++;
      const token = state.options.token ?? `session-${state.signIns}`;
      state.sessions.add(token);
      state[identity.kind] = identity.value;
      return json(200, { token });
    }
    const auth = req.headers.authorization ?? "";
    const token = auth.startsWith("Bearer ") ? auth.slice(7) : null;
    if (!token || !state.sessions.has(token)) return serviceError(401, "unauthorized");
    return signedIn(method, inner, req, body, token);
  }

  const server = createServer((req, res) => {
    // When the request's head arrived (wall clock, fractional ms): the benchmarks time an
    // upload's first byte with it.
    const receivedAt = performance.timeOrigin + performance.now();
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const raw = Buffer.concat(chunks);
      const path = req.url.split("?")[0];
      let body = null;
      try {
        body = raw.length ? JSON.parse(raw.toString("utf8")) : null;
      } catch {
        body = null;
      }
      requests.push({ method: req.method, path, url: req.url, headers: req.headers, body: raw, json: body, receivedAt });
      const reply = state.next.length ? state.next.shift() : answer(req.method, path, req, body);
      const send = () => {
        res.writeHead(reply.status, { "Content-Type": reply.type ?? "application/json" });
        res.end(reply.body ?? "");
      };
      const delay = reply.delayMs ?? state.options.delayMs;
      if (delay > 0) setTimeout(send, delay);
      else send();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  baseUrl = `http://127.0.0.1:${server.address().port}`;

  return {
    baseUrl: `${baseUrl}${PREFIX}`,
    // The environment that points the application at this service.
    env: { QW_SERVICE_BASE_URL: `${baseUrl}${PREFIX}` },
    options: state.options,
    requests,
    // The requests to one path below /v1 ("/auth/code"), or to a payment page ("/pay/...").
    requestsTo: (path) => requests.filter((r) => r.path === (path.startsWith("/pay/") ? path : PREFIX + path)),
    // Answers every request to `method` and `path` (below /v1) with `reply` ({ status, body,
    // type, delayMs }) until cleared; `serviceError` makes the service's error answers.
    answer: (method, path, reply) => state.scripted.set(`${method} ${path}`, reply),
    clearAnswers: () => state.scripted.clear(),
    // The next request, whatever it is, answers `reply` (once).
    answerNext: (reply) => state.next.push(reply),
    // Ends a session at the service, as an expired one would be.
    revoke: (token) => state.sessions.delete(token),
    addSession: (token) => state.sessions.add(token),
    // Pays an order as its payment page would.
    pay: (id) => state.orders.has(id) && pay(state.orders.get(id)),
    order: (id) => state.orders.get(id),
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(r);
      }),
  };
}

const publicOrder = ({ polls, ...order }) => order;
