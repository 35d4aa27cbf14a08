// The page's keyboard-first layer and a new user's welcome in the real application: the
// first-run tour on a fresh home, stepped through to its end and gone after a restart; the
// quick actions palette (Ctrl+K) and the shortcuts dialog (Ctrl+/).
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { startApp, eventually } from "./lib/harness.mjs";

// The tour as the main page draws it: its title, the counter, its buttons, the lit window.
const TOUR_STATE = `
  const layer = document.querySelector("[data-tour-layer]");
  if (!layer) return null;
  const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
  return {
    title: layer.querySelector("h2")?.textContent ?? null,
    name: document.getElementById(layer.getAttribute("aria-labelledby"))?.textContent ?? null,
    counter: layer.querySelector(".machine")?.textContent ?? null,
    buttons: [...layer.querySelectorAll("button")].map((b) => b.textContent),
    hole: box(layer.querySelector('[data-part="hole"]')),
    card: box(layer.querySelector('[data-part="card"]')),
    width: innerWidth,
  };`;

async function tourState(app) {
  await app.inWindow("main");
  return app.driver.executeScript(TOUR_STATE);
}

// The card and the lit window glide to each step's place: a click while they move lands where
// the button was when the driver measured it.
async function settledTour(app) {
  let before = null;
  return eventually(async () => {
    const now = await tourState(app);
    const same = before && now && JSON.stringify([now.card, now.hole]) === JSON.stringify([before.card, before.hole]);
    before = now;
    return same && now;
  }, { tries: 50, delay: 100 });
}

const pageSays = (app) => app.driver.executeScript("return document.body.innerText");
const heading = (app) => app.driver.executeScript('return document.querySelector("h1")?.textContent');
const storedSettings = async (app) => JSON.parse((await app.call("main", "get_settings")).text);

async function ctrl(app, key) {
  await app.inWindow("main");
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

test("the first-run tour on a fresh home", async (t) => {
  let app = await startApp({ LANG: "en_US.UTF-8" }, {}, { firstRun: true });
  const home = app.home;
  t.after(() => app.quit());

  await t.test("appears over the start view and steps through to its end", async () => {
    const first = await eventually(async () => {
      const state = await tourState(app);
      return state?.counter === "1 / 6" && state;
    });
    assert.equal(first.title, "Your shortcut");
    assert.equal(first.name, "Your shortcut");
    assert.deepEqual(first.buttons, ["Skip", "Next"]);
    // The big keys are shown: the lit window is around them, the card below.
    assert.ok(first.hole[2] > 16 && first.hole[3] > 16, `lit window ${first.hole}`);
    assert.ok(first.card[1] >= first.hole[1] + first.hole[3], "the card sits below the keys");
    assert.ok(first.card[0] >= 12 && first.card[0] + first.card[2] <= first.width - 12);
    await app.screenshot("tour-step-1.png");
    // The palette and the shortcuts dialog would open under the tour: their keys wait for it.
    await ctrl(app, "k");
    await ctrl(app, "/");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(
      await app.driver.executeScript('return document.querySelectorAll("[role=dialog]").length'),
      1,
    );
    assert.equal((await tourState(app)).counter, "1 / 6");
    await app.screenshot("tour-after-dialog-keys.png");

    const titles = [first.title];
    for (let step = 2; step <= 6; step++) {
      assert.ok(await settledTour(app), `step ${step - 1} stays in place`);
      await app.driver.findElement(By.xpath('//*[@data-tour-layer]//button[.="Next"]')).click();
      const state = await eventually(async () => {
        const s = await tourState(app);
        return s?.counter === `${step} / 6` && s;
      });
      titles.push(state.title);
      if (step === 4) {
        // Let the lit window finish its move onto the dock before the picture.
        await new Promise((r) => setTimeout(r, 400));
        await app.screenshot("tour-step-4.png");
      }
      if (step === 6) assert.deepEqual(state.buttons, ["Get started"]);
    }
    assert.deepEqual(titles, [
      "Your shortcut",
      "Sign in first",
      "Try it here",
      "History",
      "Settings",
      "Quillowind keeps running in the background",
    ]);
    assert.match(await pageSays(app), /start it again from the applications menu/);

    assert.ok(await settledTour(app), "the last step stays in place");
    await app.driver.findElement(By.xpath('//*[@data-tour-layer]//button[.="Get started"]')).click();
    await eventually(async () => (await tourState(app)) === null);
    assert.equal((await storedSettings(app)).tourDone, true);
  });

  await t.test("does not appear after a restart", async () => {
    await app.quit({ keepHome: true });
    app = await startApp({ LANG: "en_US.UTF-8" }, {}, { home, firstRun: true });
    await app.inWindow("main");
    await eventually(async () => (await heading(app)) === "Start");
    // Time enough for the page to have asked and drawn it, had it wanted to.
    for (let i = 0; i < 10; i++) {
      assert.equal(await tourState(app), null);
      await new Promise((r) => setTimeout(r, 100));
    }
  });
});

test("the quick actions palette and the shortcuts dialog", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  const palette = () => app.driver.findElements(By.css('input[placeholder="Search History, or go to"]'));
  const paletteInput = () => eventually(async () => (await palette())[0]);
  const paletteClosed = () => eventually(async () => (await palette()).length === 0);

  await t.test("Ctrl+K, then typing and Enter, searches the history", async () => {
    await eventually(async () => (await heading(app)) === "Start");
    await ctrl(app, "k");
    const input = await paletteInput();
    await input.sendKeys("settings");
    await eventually(async () => (await pageSays(app)).includes("Search History for “settings”"));
    await app.screenshot("palette.png");
    await input.sendKeys(Key.ENTER);
    await paletteClosed();
    await eventually(async () =>
      app.driver.executeScript('return document.querySelector("nav [aria-current=page]")?.dataset.tour === "dock-history"'),
    );
    const search = await eventually(async () => (await app.driver.findElements(By.css('input[type="search"]')))[0]);
    assert.equal(await search.getAttribute("value"), "settings");
  });

  await t.test("Ctrl+K, typing settings, Down and Enter opens the settings view", async () => {
    await ctrl(app, "k");
    const input = await paletteInput();
    await input.sendKeys("settings", Key.ARROW_DOWN, Key.ENTER);
    await paletteClosed();
    await eventually(async () => (await heading(app)) === "Settings");
  });

  await t.test("Ctrl+/ opens the shortcuts dialog and Escape closes it", async () => {
    const dialogs = () => app.driver.findElements(By.css('[role="dialog"]'));
    await ctrl(app, "/");
    const dialog = await eventually(async () => (await dialogs())[0]);
    assert.equal(await dialog.getAttribute("aria-labelledby").then((id) =>
      app.driver.executeScript("return document.getElementById(arguments[0]).textContent", id)),
      "Keyboard shortcuts");
    const text = await dialog.getText();
    for (const line of ["Start and stop", "Ctrl", "Space", "This list"]) assert.ok(text.includes(line), line);
    // Every row is drawn inside the dialog, none squeezed out of its scrolling body.
    const hidden = await app.driver.executeScript(
      `const dialog = arguments[0].getBoundingClientRect();
       return [...arguments[0].querySelectorAll("li")]
         .filter((row) => { const r = row.getBoundingClientRect();
           return r.height === 0 || r.top < dialog.top || r.bottom > dialog.bottom; })
         .map((row) => row.textContent);`,
      dialog,
    );
    assert.deepEqual(hidden, []);
    await app.screenshot("shortcuts.png");
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await eventually(async () => (await dialogs()).length === 0);
  });
});
