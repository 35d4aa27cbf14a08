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

// `origin` is the stand-in service's http origin ("http://127.0.0.1:PORT").
export async function startPaymentPages(origin) {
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
        res.writeHead(answer.status, { "Content-Type": answer.headers.get("content-type") ?? "text/plain" });
        res.end(Buffer.from(await answer.arrayBuffer()));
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
