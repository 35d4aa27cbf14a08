// A main shortcut that another X client holds cannot be registered, and pressing it does nothing
// here: the start page says so and leads to the settings, where another can be chosen. A
// shortcut changed to a free one takes the notice away; changed to a held one, it comes back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { By, Key } from "selenium-webdriver";
import { eventually, startApp } from "./lib/harness.mjs";
import { KEYS, xdotool } from "./lib/keys.mjs";
import { focusMain } from "./lib/settings.mjs";
import { sql } from "./lib/dictation.mjs";

const TAKEN =
  "Quillowind could not register Ctrl+Alt+Space: another app may be using it, so pressing it " +
  "does nothing. Choose another in Settings";

// Another client's grab of the combination, kept until the test ends.
async function holdElsewhere(t, mods, name) {
  const holder = spawn(KEYS, ["hold", mods, name], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => holder.stdin.end());
  await new Promise((resolve, reject) => {
    holder.stdout.on("data", (d) => String(d).includes("held") && resolve());
    holder.on("exit", (code) => reject(new Error(`the holder ended with ${code}`)));
  });
}

// The notice's text on the start page, or null; and the hint line's. The keys in the notice are
// key caps, whose text runs together in the text content as "Ctrl+Alt+Space".
const START = `const text = (part) =>
  document.querySelector('[data-part="' + part + '"]')?.textContent.replace(/\\s+/g, " ").trim() ?? null;
return {
  notice: text("shortcut-refused"),
  hint: text("hint"),
  heading: document.querySelector("h1")?.textContent ?? null,
};`;

async function start(app) {
  await app.inWindow("main");
  return app.driver.executeScript(START);
}

test("the start page says when the main shortcut is held by another program", async (t) => {
  await holdElsewhere(t, "CA", "space");
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  const stored = () => JSON.parse(sql(app, "SELECT value FROM settings WHERE key = 'app'"));
  assert.equal(stored().mainShortcut, "Control+Alt+Space");

  await t.test("the notice stands where the hint would, and leads to the settings", async () => {
    const shown = await eventually(async () => {
      const s = await start(app);
      return s.notice !== null && s;
    });
    assert.equal(shown.notice, TAKEN);
    assert.equal(shown.hint, null);
    assert.ok(
      app.logText().includes("could not register Control+Alt+Space: the shortcut is already taken"),
      "the refusal is still logged",
    );
    await app.screenshot("shortcut-taken-start.png");
    const link = await app.driver.findElement(
      By.xpath('//*[@data-part="shortcut-refused"]//button[text()="Choose another in Settings"]'),
    );
    await link.click();
    await eventually(async () => (await start(app)).heading === "Settings");
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
    await eventually(async () => (await start(app)).notice === TAKEN);
  });

  await t.test("a free shortcut recorded on the start page takes the notice away", async () => {
    focusMain(app);
    await app.driver.findElement(By.css('button[aria-label="Change the shortcut"]')).click();
    await eventually(async () =>
      (await app.driver.executeScript("return document.body.innerText")).includes("Press keys…"),
    );
    xdotool("key", "ctrl+shift+F6");
    await eventually(() => stored().mainShortcut === "Control+Shift+F6");
    const s = await eventually(async () => {
      const now = await start(app);
      return now.notice === null && now.hint !== null && now;
    });
    assert.match(s.hint, /^Press these keys together/);
    await app.screenshot("shortcut-free-start.png");
  });

  // Keys held by another client never reach the page, so the held one is saved as the page
  // saves a recorded shortcut.
  await t.test("changed to a held shortcut, the notice comes back", async () => {
    const saved = await app.call("main", "save_settings", {
      value: { ...stored(), mainShortcut: "Control+Alt+Space" },
    });
    assert.equal(saved.status, 200, saved.text);
    assert.equal(await eventually(async () => (await start(app)).notice), TAKEN);
  });
});
