// The page's frame in the real application: the dock and its three views, the window's own
// keys, and the theme following the stored settings.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { startApp, eventually } from "./lib/harness.mjs";

// What the main page shows: the active dock item, the view's heading, a start-up failure.
const FRAME_STATE = `
  const active = [...document.querySelectorAll('nav button[aria-current="page"]')];
  return {
    dock: document.querySelector("nav")?.getAttribute("aria-label") ?? null,
    items: [...document.querySelectorAll("nav button[data-tour]")].map((b) => b.dataset.tour),
    active: active.map((b) => b.dataset.tour),
    heading: document.querySelector("h1")?.textContent ?? null,
    page: document.body.innerText,
  };`;

async function frameState(app) {
  await app.inWindow("main");
  return app.driver.executeScript(FRAME_STATE);
}

async function waitForView(app, view) {
  return eventually(async () => {
    const state = await frameState(app);
    return state.active.length === 1 && state.active[0] === `dock-${view}` && state;
  });
}

const THEME_STATE = `return {
  dark: document.documentElement.classList.contains("dark"),
  scheme: document.documentElement.style.colorScheme,
  background: getComputedStyle(document.querySelector("#root > div") ?? document.body).backgroundColor,
};`;

async function themeIn(app, label) {
  await app.inWindow(label);
  return app.driver.executeScript(THEME_STATE);
}

test("the main window's frame", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());

  await t.test("shows the dock with three views, the start view first", async () => {
    const state = await eventually(async () => {
      const s = await frameState(app);
      if (s.page.includes("could not start")) throw new Error(`the page did not start: ${s.page}`);
      return s.dock && s;
    });
    assert.equal(state.dock, "Views");
    assert.deepEqual(state.items, ["dock-start", "dock-history", "dock-settings"]);
    assert.deepEqual(state.active, ["dock-start"]);
    assert.equal(state.heading, "Start");
  });

  await t.test("switches views by clicking the dock", async () => {
    await app.inWindow("main");
    for (const [view, heading] of [
      ["history", "All"],
      ["settings", "Settings"],
      ["start", "Start"],
    ]) {
      await app.driver.findElement(By.css(`nav button[data-tour="dock-${view}"]`)).click();
      const state = await waitForView(app, view);
      assert.equal(state.heading, heading);
    }
  });

  await t.test("switches views with Ctrl+1, Ctrl+2 and Ctrl+3", async () => {
    await app.inWindow("main");
    for (const [digit, view, heading] of [
      ["2", "history", "All"],
      ["3", "settings", "Settings"],
      ["1", "start", "Start"],
    ]) {
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys(digit).keyUp(Key.CONTROL).perform();
      const state = await waitForView(app, view);
      assert.equal(state.heading, heading);
    }
  });

  await t.test("a search from the quick actions leaves the keys with the history's field", async () => {
    await app.inWindow("main");
    // The focus sits on a dock button when the palette opens.
    await app.driver.findElement(By.css('nav button[data-tour="dock-settings"]')).click();
    await waitForView(app, "settings");
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    const input = await eventually(async () => {
      const found = await app.driver.findElements(By.css("[data-quick-actions] input"));
      return found[0];
    });
    assert.ok(input, "the palette opens");
    await input.sendKeys("lighthouse");
    await app.screenshot("quick-actions-search.png");
    await input.sendKeys(Key.ENTER);
    await waitForView(app, "history");
    // Past the palette's close, which used to hand the focus back to the dock.
    await new Promise((r) => setTimeout(r, 500));
    const focused = await app.driver.executeScript(`return {
      tag: document.activeElement?.tagName ?? null,
      value: document.activeElement?.value ?? null,
    };`);
    assert.deepEqual(focused, { tag: "INPUT", value: "lighthouse" });
    // The next key goes to the search, not to a button that would leave the history.
    await app.driver.actions().sendKeys(" keeper").perform();
    await waitForView(app, "history");
    assert.equal(await app.driver.executeScript("return document.activeElement?.value"), "lighthouse keeper");
    await app.screenshot("quick-actions-search-history.png");
    await app.driver.findElement(By.css('nav button[data-tour="dock-start"]')).click();
    await waitForView(app, "start");
  });

  await t.test("the overlay window shows no frame", async () => {
    await app.inWindow("overlay");
    const overlay = await app.driver.executeScript(`return {
      nav: document.querySelectorAll("nav").length,
      text: document.body.innerText.trim(),
      transparent: document.documentElement.classList.contains("overlay"),
    };`);
    assert.deepEqual(overlay, { nav: 0, text: "", transparent: true });
  });

  await t.test("the theme follows the stored settings in both windows", async () => {
    const stored = await app.call("main", "get_settings");
    assert.equal(stored.status, 200, stored.text);
    const settings = JSON.parse(stored.text);
    assert.equal(settings.theme, "system");

    const save = async (theme) => {
      const reply = await app.call("main", "save_settings", { value: { ...settings, theme } });
      assert.equal(reply.status, 200, reply.text);
      assert.equal(JSON.parse(reply.text).theme, theme);
    };

    const light = await themeIn(app, "main");
    assert.equal(light.dark, false);

    await save("dark");
    for (const label of ["main", "overlay"]) {
      const dark = await eventually(async () => {
        const s = await themeIn(app, label);
        return s.dark && s;
      });
      assert.equal(dark.scheme, "dark", label);
    }
    // The tokens follow the class: the frame is painted in the dark background now.
    assert.notEqual((await themeIn(app, "main")).background, light.background);

    await save("light");
    for (const label of ["main", "overlay"]) {
      const s = await eventually(async () => {
        const state = await themeIn(app, label);
        return !state.dark && state;
      });
      assert.equal(s.scheme, "light", label);
    }
    assert.equal((await themeIn(app, "main")).background, light.background);
  });
});

test("a fresh page follows the stored theme from the start", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  const stored = JSON.parse((await app.call("main", "get_settings")).text);
  const reply = await app.call("main", "save_settings", { value: { ...stored, theme: "dark" } });
  assert.equal(reply.status, 200, reply.text);

  await app.inWindow("main");
  await app.driver.navigate().refresh();
  const state = await eventually(async () => {
    const s = await themeIn(app, "main");
    const frame = await frameState(app);
    return frame.dock && s.dark && { ...s, frame };
  });
  assert.equal(state.scheme, "dark");
  assert.deepEqual(state.frame.active, ["dock-start"]);
});
