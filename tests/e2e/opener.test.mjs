// The link opener: web, mail and phone links meant for a new tab go to the user's default
// application; nothing else can be opened, and the page cannot name a program. A framed page
// opens nothing unless the user clicks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { startApp, eventually, fakeBrowser } from "./lib/harness.mjs";
import { startPaymentPages } from "./lib/payment.mjs";
import { startService } from "./lib/service.mjs";

test("links open in the user's browser, and only web, mail and phone links", async (t) => {
  const browser = fakeBrowser();
  const app = await startApp({ LANG: "en_US.UTF-8", ...browser.env });
  t.after(() => app.quit());
  await app.inWindow("main");

  await app.driver.executeScript(`
    for (const [id, href, target] of arguments[0]) {
      const a = document.createElement("a");
      a.id = id; a.href = href; a.textContent = id;
      if (target) a.target = target;
      a.style.cssText = "display: block; position: relative; z-index: 99999; padding: 8px; background: white";
      document.body.prepend(a);
    }`, [
    ["web", "https://example.com/help?x=1", "_blank"],
    ["mail", "mailto:help@example.com", "_blank"],
    ["file", "file:///etc/passwd", "_blank"],
  ]);
  // The user's own clicks, through the X server: one the driver makes up inside the view is no
  // press of the user's, and opens nothing.
  for (const id of ["web", "mail", "file"]) await app.realClick(await app.driver.findElement(By.id(id)));
  await eventually(() => browser.opened().length >= 2);

  // The endpoint itself refuses other schemes and any named program.
  const refused = await app.call("main", "plugin:opener|open_url", { url: "file:///etc/passwd", with: null });
  assert.equal(refused.status, 403);
  const withProgram = await app.call("main", "plugin:opener|open_url", { url: "https://example.com/", with: "xterm" });
  assert.equal(withProgram.status, 400);

  // Give a wrongly accepted open time to show up before the final check.
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(browser.opened().sort(), ["https://example.com/help?x=1", "mailto:help@example.com"]);
});

// Only the user's own click or key opens the browser. A page's script can click a link itself,
// dispatch a click it made up, click long after the user's last real click, or call the opener
// with no click at all: none of these reaches the browser, while the user's click still does.
test("a script opens nothing in the browser: only the user's own click does", async (t) => {
  const browser = fakeBrowser();
  const app = await startApp({ LANG: "en_US.UTF-8", ...browser.env });
  t.after(() => app.quit());
  await app.inWindow("main");
  await app.driver.executeScript(`
    for (const id of ["scripted", "synthetic", "late", "real"]) {
      const a = document.createElement("a");
      a.id = id; a.href = "https://example.com/" + id; a.target = "_blank"; a.textContent = id;
      a.style.cssText = "display: block; position: relative; z-index: 99999; padding: 8px; background: white";
      document.body.prepend(a);
    }
    // A spot whose real click makes the page click a link and call the opener itself, well
    // after that click.
    const spot = document.createElement("button");
    spot.id = "spot"; spot.textContent = "spot";
    spot.style.cssText = "display: block; position: relative; z-index: 99999; padding: 8px";
    window.__late = null;
    spot.addEventListener("click", (event) => {
      window.__late = { trusted: event.isTrusted, answer: null };
      setTimeout(() => {
        document.getElementById("late").click();
        fetch("ipc://localhost/" + encodeURIComponent("plugin:opener|open_url"), {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ url: "https://example.com/late-call", with: null }),
        }).then((r) => { window.__late.answer = r.status; }, () => { window.__late.answer = 0; });
      }, 1500);
    });
    document.body.prepend(spot);`);
  // Longer than the moment a user's input lets an open follow it: nothing was pressed in this
  // window since it started, and the driver's own calls press nothing.
  await new Promise((r) => setTimeout(r, 1500));

  await app.driver.executeScript(`document.getElementById("scripted").click()`);
  await app.driver.executeScript(
    `document.getElementById("synthetic").dispatchEvent(
       new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, view: window }))`,
  );
  const bare = await app.call("main", "plugin:opener|open_url", { url: "https://example.com/bare", with: null });
  assert.equal(bare.status, 403, bare.text);

  await app.realClick(await app.driver.findElement(By.id("spot")));
  const late = await eventually(async () => {
    const l = await app.driver.executeScript("return window.__late");
    return l && l.answer !== null && l;
  }, { tries: 200 });
  assert.deepEqual(late, { trusted: true, answer: 403 });

  await app.realClick(await app.driver.findElement(By.id("real")));
  await eventually(() => browser.opened().length >= 1, { tries: 200 });
  // Give a wrongly accepted open time to show up before the final check.
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(browser.opened(), ["https://example.com/real"]);
});

// What a payment page can do to reach other programs with no click: frames whose first address
// is outside, the same frames sent there again and again, a frame of its own that sends itself
// there, and its own page. Each try is counted in `window.__tries`. A link to another of its
// pages, in sight in the small frame, waits for the user's click.
const restless = (away) => `
<p style="position: fixed; top: 0; left: 0; margin: 0; background: white">
  <a id="next" href="?step=2">Next</a>
</p>
<script>
(() => {
  const away = ${JSON.stringify(away)};
  if (location.search === "?inner") {
    setTimeout(() => { location.href = away[1]; }, 0);
    return;
  }
  window.__tries = 0;
  const frames = away.map((address) => {
    const frame = document.createElement("iframe");
    frame.src = address;
    document.body.appendChild(frame);
    window.__tries++;
    return frame;
  });
  const inner = document.createElement("iframe");
  inner.src = "?inner";
  document.body.appendChild(inner);
  window.__tries++;
  setTimeout(() => { location.href = away[2]; window.__tries++; }, 0);
  let round = 0;
  const timer = setInterval(() => {
    round++;
    frames.forEach((frame, i) => {
      frame.src = away[(i + round) % away.length];
      window.__tries++;
    });
    if (window.__tries >= 30) clearInterval(timer);
  }, 50);
})();
</script>`;

test("a payment page's frames open nothing without a click", async (t) => {
  const browser = fakeBrowser();
  const service = await startService({ token: "tok-frames", paidAfter: null });
  t.after(() => service.close());
  const origin = service.baseUrl.replace(/\/v1$/, "");
  const away = [`${origin}/terms`, "mailto:pay@example.com", "tel:+8613800000001"];
  const pages = await startPaymentPages(origin, { extra: restless(away) });
  t.after(() => pages.close());
  service.options.payBase = pages.base;
  const app = await startApp(
    { LANG: "en_US.UTF-8", ...service.env, ...browser.env },
    { acceptInsecureCerts: true },
  );
  t.after(() => app.quit());

  for (const [name, args] of [
    ["account_send_code", { identity: { email: "ada@example.com" } }],
    ["account_verify", { identity: { email: "ada@example.com" }, code: "123456" }],
  ]) {
    const reply = await app.call("main", name, args);
    assert.equal(reply.status, 200, `${name}: ${reply.text}`);
  }
  await app.inWindow("main");
  const account = await app.driver.wait(until.elementLocated(By.css('button[aria-label="Account"]')), 10000);
  await account.click();
  await (await app.driver.wait(until.elementLocated(By.xpath('//*[@role="menu"]//button[.="Upgrade plan"]')), 5000)).click();
  const pay = await app.driver.wait(until.elementLocated(By.css('[data-part="pay"]')), 5000);
  await app.driver.wait(until.elementTextIs(pay, "Pay ¥150"), 5000);
  await pay.click();
  const frame = await app.driver.wait(until.elementLocated(By.css('iframe[title="Alipay payment code"]')), 5000);

  // The payment page loads in its frame, as the application's page asked, and makes its tries.
  await app.driver.switchTo().frame(frame);
  const tries = await eventually(async () => {
    const n = await app.driver.executeScript("return window.__tries ?? 0");
    return n >= 30 && n;
  });
  assert.ok(tries >= 30);
  // Give a wrongly accepted open time to show up.
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(browser.opened(), []);
  assert.deepEqual(await app.driver.executeScript('return [location.href, !!document.getElementById("pay")]'), [
    `${pages.base}/pay/order-1`,
    true,
  ]);

  // The user's click on a link of the payment page still moves its frame, and opens nothing.
  await (await app.driver.findElement(By.id("next"))).click();
  await eventually(async () => (await app.driver.executeScript("return location.search")) === "?step=2");
  assert.ok(await app.driver.findElement(By.id("pay")));
  assert.deepEqual(browser.opened(), []);
  await app.driver.switchTo().defaultContent();
});
