// The payment service's page as the window may frame it: over https, on this computer. It hands
// every request to the stand-in service's own payment pages (plain http) and their answers back,
// with a certificate made for the test, which the session must be told to accept
// (acceptInsecureCerts).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

function certificate() {
  const dir = mkdtempSync(join(tmpdir(), "quillowind-pay-"));
  try {
    execFileSync(
      "openssl",
      ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1",
        "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")],
      { stdio: "ignore" },
    );
    return { key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// `origin` is the stand-in service's http origin ("http://127.0.0.1:PORT"). `extra`, when given,
// goes into every page just before the end of its body: what a payment page that misbehaves
// would add to it.
export async function startPaymentPages(origin, { extra = "" } = {}) {
  const requests = [];
  const server = createServer(certificate(), (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      requests.push({ method: req.method, url: req.url });
      try {
        const answer = await fetch(origin + req.url, {
          method: req.method,
          headers: { "Content-Type": req.headers["content-type"] ?? "text/plain" },
          body: req.method === "GET" ? undefined : Buffer.concat(chunks),
        });
        const type = answer.headers.get("content-type") ?? "text/plain";
        let body = Buffer.from(await answer.arrayBuffer());
        if (extra && type.startsWith("text/html"))
          body = Buffer.from(body.toString("utf8").replace("</body>", `${extra}</body>`));
        res.writeHead(answer.status, { "Content-Type": type });
        res.end(body);
      } catch (error) {
        res.writeHead(502, { "Content-Type": "text/plain" });
        res.end(String(error));
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    base: `https://127.0.0.1:${server.address().port}`,
    requests,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(r);
      }),
  };
}
