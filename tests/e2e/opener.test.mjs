// The link opener: web, mail and phone links meant for a new tab go to the user's default
// application; nothing else can be opened, and the page cannot name a program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { startApp, eventually, fakeBrowser } from "./lib/harness.mjs";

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
      a.style.display = "block";
      document.body.prepend(a);
    }`, [
    ["web", "https://example.com/help?x=1", "_blank"],
    ["mail", "mailto:help@example.com", "_blank"],
    ["file", "file:///etc/passwd", "_blank"],
  ]);
  await app.driver.findElement(By.id("web")).click();
  await app.driver.findElement(By.id("mail")).click();
  await app.driver.findElement(By.id("file")).click();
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
