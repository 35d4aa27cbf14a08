// The home page as a new user meets it: on a fresh install nobody is signed in to the built-in
// service, so a first try is refused, and the page must say so, whether the user clicks the try
// button or reaches it with the keyboard alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { startApp, eventually } from "./lib/harness.mjs";

const REFUSAL = "Sign in to use Quillowind's service.";

// What the start page shows and says: the try button, the error line and the live region.
const START_STATE = `
  const button = document.querySelector('[data-tour="try"]');
  return {
    button: button?.getAttribute("aria-label") ?? null,
    focused: document.activeElement === button,
    error: document.querySelector('[data-part="error"]')?.innerText.trim() ?? null,
    announced: document.querySelector('section > [role="status"]')?.textContent ?? null,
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

async function refusalShown(app) {
  return eventually(async () => {
    const state = await startState(app);
    return state.error && state;
  });
}

test("a first try on a fresh install says that a sign-in is needed", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());

  await t.test("clicking the try button shows the refusal as the error line", async () => {
    const before = await startPage(app);
    assert.equal(before.button, "Try it here");
    assert.equal(before.error, null);
    t.diagnostic(`screenshot: ${await app.screenshot("start-fresh.png")}`);

    await app.driver.findElement(By.css('[data-tour="try"]')).click();
    const after = await refusalShown(app);
    assert.equal(after.error, `${REFUSAL} Settings`);
    assert.equal(after.announced, REFUSAL);
    assert.equal(after.button, "Try it");
    t.diagnostic(`screenshot: ${await app.screenshot("start-sign-in-refused.png")}`);
  });

  await t.test("a keyboard-only user reaches the try button and hears the same refusal", async () => {
    await app.driver.navigate().refresh();
    await startPage(app);
    let state;
    for (let presses = 0; presses < 10; presses++) {
      await app.driver.actions().sendKeys(Key.TAB).perform();
      state = await startState(app);
      if (state.focused) break;
    }
    assert.ok(state.focused, "Tab reached the try button");
    assert.equal(state.error, null);
    t.diagnostic(`screenshot: ${await app.screenshot("start-keyboard-focus.png")}`);

    await app.driver.actions().sendKeys(Key.ENTER).perform();
    const after = await refusalShown(app);
    assert.equal(after.error, `${REFUSAL} Settings`);
    assert.ok(after.focused, "the try button kept the focus");
    t.diagnostic(`screenshot: ${await app.screenshot("start-keyboard-refused.png")}`);
  });
});
