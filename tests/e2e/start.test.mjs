// The home page as a new user meets it: on a fresh install the built-in service is the default
// and nobody is signed in, so a first try, by the try button, by the keyboard alone or by the
// main shortcut from anywhere, brings the sign-in dialog forward and records nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { execFileSync } from "node:child_process";
import { startApp, eventually } from "./lib/harness.mjs";
import { sql } from "./lib/dictation.mjs";

// What the start page shows: the try button, the error line and the sign-in dialog.
const START_STATE = `
  const button = document.querySelector('[data-tour="try"]');
  const dialog = document.querySelector('[role="dialog"]');
  return {
    button: button?.getAttribute("aria-label") ?? null,
    focused: document.activeElement === button,
    error: document.querySelector('[data-part="error"]')?.innerText.trim() ?? null,
    dialog: dialog ? dialog.getAttribute("aria-labelledby") && document.getElementById(dialog.getAttribute("aria-labelledby")).innerText.trim() : null,
    dialogFocus: dialog && dialog.contains(document.activeElement) ? document.activeElement.getAttribute("aria-label") : null,
    page: document.body.innerText,
  };`;

async function startState(app) {
  await app.inWindow("main");
  return app.driver.executeScript(START_STATE);
}

// The start page once the store has loaded; a start-up failure ends the test at once.
async function startPage(app) {
  return eventually(async () => {
    const state = await startState(app);
    if (state.page.includes("could not start")) throw new Error(`the page did not start: ${state.page}`);
    return state.button && state;
  });
}

async function signInShown(app) {
  return eventually(async () => {
    const state = await startState(app);
    return state.dialog && state;
  });
}

const takes = (app) => sql(app, "SELECT COUNT(*) FROM takes");

test("a first try on a fresh install brings the sign-in dialog forward", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());

  await t.test("clicking the try button opens the dialog, focused on the number", async () => {
    const before = await startPage(app);
    assert.equal(before.button, "Try it here");
    assert.equal(before.dialog, null);
    t.diagnostic(`screenshot: ${await app.screenshot("start-fresh.png")}`);

    await app.driver.findElement(By.css('[data-tour="try"]')).click();
    const after = await signInShown(app);
    assert.equal(after.dialog, "Welcome to Quillowind");
    assert.equal(after.dialogFocus, "Mobile number");
    assert.equal(after.error, null);
    assert.equal(takes(app), "0");
    t.diagnostic(`screenshot: ${await app.screenshot("sign-in-dialog.png")}`);

    // Escape closes it and nothing stays behind on the page.
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    const closed = await eventually(async () => {
      const state = await startState(app);
      return state.dialog === null && state;
    });
    assert.equal(closed.error, null);
  });

  await t.test("a keyboard-only user reaches the try button and gets the same dialog", async () => {
    await app.driver.navigate().refresh();
    await startPage(app);
    let state;
    for (let presses = 0; presses < 10; presses++) {
      await app.driver.actions().sendKeys(Key.TAB).perform();
      state = await startState(app);
      if (state.focused) break;
    }
    assert.ok(state.focused, "Tab reached the try button");
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    const after = await signInShown(app);
    assert.equal(after.dialogFocus, "Mobile number");
    assert.equal(takes(app), "0");
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  await t.test("the main shortcut from anywhere brings the dialog forward and records nothing", async () => {
    await app.driver.navigate().refresh();
    await startPage(app);
    execFileSync("xdotool", ["key", "ctrl+alt+space"]);
    const after = await signInShown(app);
    assert.equal(after.dialog, "Welcome to Quillowind");
    assert.equal(after.error, null);
    assert.equal(takes(app), "0");
    const status = await app.call("main", "current_status");
    assert.notEqual(JSON.parse(status.text).stage, "recording");
  });
});
