// The account pages in the real application against the stand-in service: sign-in typed into
// the dialog, the account menu's plan and words, an order paid on a framed payment page (which
// cannot reach the commands), the balance following, and sign-out through its dialog.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key, until } from "selenium-webdriver";
import { startApp, eventually } from "./lib/harness.mjs";
import { startService } from "./lib/service.mjs";
import { startPaymentPages } from "./lib/payment.mjs";
import { sql } from "./lib/dictation.mjs";
import { assertSeparatorsReadable } from "./lib/separators.mjs";

const storedToken = (app) => sql(app, "SELECT api_key FROM providers WHERE preset = 'quillowind'");

const find = (app, css) => app.driver.findElement(By.css(css));
const text = (app) => app.driver.executeScript("return document.body.innerText");
const shows = (app, words) => eventually(async () => (await text(app)).includes(words));

// Opens the account menu and gives its text.
async function accountMenu(app) {
  await (await find(app, 'button[aria-label="Account"]')).click();
  const menu = await app.driver.wait(until.elementLocated(By.css('[role="menu"]')), 5000);
  return menu.getText();
}

test("signing in, paying for a plan on the framed payment page, and signing out", async (t) => {
  const service = await startService({ token: "tok-account-page", paidAfter: null });
  t.after(() => service.close());
  const pages = await startPaymentPages(service.baseUrl.replace(/\/v1$/, ""));
  t.after(() => pages.close());
  service.options.payBase = pages.base;
  const app = await startApp({ LANG: "en_US.UTF-8", ...service.env }, { acceptInsecureCerts: true });
  t.after(() => app.quit());
  await app.inWindow("main");

  await t.test("the sign-in dialog signs in with a code typed into it", async () => {
    const pill = await app.driver.wait(until.elementLocated(By.xpath('//button[.="Sign in"]')), 10000);
    await pill.click();
    const number = await app.driver.wait(until.elementLocated(By.css('input[aria-label="Mobile number"]')), 5000);
    await number.sendKeys("13800000000");
    await (await app.driver.findElement(By.xpath('//button[.="Get code"]'))).click();
    assert.ok(await eventually(() => service.requestsTo("/auth/code").length === 1));
    await (await find(app, '[role="checkbox"]')).click();
    const code = await find(app, 'input[aria-label="Code"]');
    await code.sendKeys("12345");
    t.diagnostic(`screenshot: ${await app.screenshot("account-sign-in.png")}`);
    await code.sendKeys("6");
    assert.ok(await eventually(() => storedToken(app) === "tok-account-page"));
    assert.deepEqual(service.requestsTo("/auth/verify")[0].json, {
      phone: "13800000000",
      code: "123456",
      lang: "en",
    });
    assert.ok(await shows(app, "Signed in."));
    assert.equal((await app.driver.findElements(By.css('[role="dialog"]'))).length, 0);
  });

  await t.test("the account menu shows the plan and the words left", async () => {
    const menu = await accountMenu(app);
    t.diagnostic(`screenshot: ${await app.screenshot("account-menu.png")}`);
    assert.match(menu, /Free/);
    assert.match(menu, /4,000 words left this month · resets Jan 1/);
    const usage = await app.driver.findElement(By.css('[role="menu"] [data-part="usage"]'));
    await assertSeparatorsReadable(app.driver, usage, "the words left");
    assert.match(await app.driver.executeScript('return document.querySelector("[role=menu]").textContent'), /13800000000/);
  });

  let frame;
  await t.test("the plans dialog places an order whose payment page is framed", async () => {
    await (await app.driver.findElement(By.xpath('//*[@role="menu"]//button[.="Upgrade plan"]'))).click();
    const pay = await app.driver.wait(until.elementLocated(By.css('[data-part="pay"]')), 5000);
    await app.driver.wait(until.elementTextIs(pay, "Pay ¥150"), 5000);
    await pay.click();
    frame = await app.driver.wait(until.elementLocated(By.css('iframe[title="Alipay payment code"]')), 5000);
    assert.equal(await frame.getAttribute("src"), `${pages.base}/pay/order-1`);
    assert.equal(await frame.getAttribute("sandbox"), "allow-scripts allow-same-origin allow-forms");
    assert.ok(await eventually(() => pages.requests.some((r) => r.url === "/pay/order-1")));
    assert.ok(await shows(app, "Waiting for payment…"));
    // The page is polling the order while it is pending.
    assert.ok(await eventually(() => service.requestsTo("/orders/order-1").length >= 2, { tries: 100, delay: 100 }));
    t.diagnostic(`screenshot: ${await app.screenshot("account-payment.png")}`);
  });

  await t.test("a script in the payment page cannot call the commands", async () => {
    await app.driver.switchTo().frame(frame);
    const reply = await app.driver.executeAsyncScript(`const done = arguments[0];
      fetch("ipc://localhost/account_sign_out", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: new TextEncoder().encode("{}"),
      }).then((r) => done({ status: r.status }), (e) => done({ failed: String(e) }));`);
    assert.notEqual(reply.status, 200, JSON.stringify(reply));
    await app.driver.switchTo().defaultContent();
    assert.equal(storedToken(app), "tok-account-page", "the session survived");
    assert.equal(service.requestsTo("/auth/logout").length, 0);
  });

  await t.test("paying on the framed page turns the order paid and the balance follows", async () => {
    await app.driver.switchTo().frame(frame);
    await (await find(app, "#pay")).click();
    await app.driver.switchTo().defaultContent();
    assert.ok(await shows(app, "Basic is active."));
    t.diagnostic(`screenshot: ${await app.screenshot("account-paid.png")}`);
    await (await app.driver.findElement(By.xpath('//button[.="Done"]'))).click();
    await eventually(async () => (await app.driver.findElements(By.css('[role="dialog"]'))).length === 0);
    const menu = await eventually(async () => {
      const shown = await accountMenu(app);
      if (shown.includes("Basic")) return shown;
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      return null;
    });
    assert.match(menu, /100,000 words left this month/);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  await t.test("signing out through the settings' dialog", async () => {
    await (await find(app, 'button[data-tour="dock-settings"]')).click();
    const signOut = await app.driver.wait(until.elementLocated(By.css('button[aria-label="Sign out"]')), 5000);
    await signOut.click();
    const alert = await app.driver.wait(until.elementLocated(By.css('[role="alertdialog"]')), 5000);
    assert.match(await alert.getText(), /Sign out\?/);
    await (await alert.findElement(By.xpath('.//button[.="Sign out"]'))).click();
    assert.ok(await eventually(() => storedToken(app) === ""));
    assert.equal(service.requestsTo("/auth/logout").length, 1);
    assert.ok(await shows(app, "Quillowind's built-in service needs an account."));
  });
});
