// The page's right-click menu and the browser keys in the real application: the windows show one
// page, never a browser's Back, Forward, Stop or Reload. A right click on the plain page opens
// nothing; in a text field it offers the editing items, on selected text Copy. Neither a menu
// nor a key reloads the page or leaves the view the user is in.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { By } from "selenium-webdriver";
import { startApp, eventually, saveArtifact } from "./lib/harness.mjs";
import { encodePng, screenOfWindow } from "./lib/png.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });

// The application's open popup menus.
function openMenus() {
  let ids = [];
  try {
    ids = xdotool("search", "--onlyvisible", "--classname", "^quillowind$").split("\n").filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
  return ids.filter((id) =>
    /_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(
      execFileSync("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"], { encoding: "utf8" }),
    ),
  );
}

// The screen as shown, menus included, saved for people to look at.
function screenshotScreen(name) {
  return saveArtifact(name, encodePng(screenOfWindow("root")));
}

// Right-clicks the centre of `element` with the X server's own pointer.
async function rightClick(app, element) {
  const at = await app.screenPoint(element);
  xdotool("mousemove", at.x, at.y, "click", 3);
}

// What tells a reload or a navigation: the marker a reload loses, the address and the view.
const PAGE_STATE = `return {
  marker: window.__menuMarker ?? null,
  href: location.href,
  title: document.querySelector("h1")?.textContent ?? null,
};`;

test("the page's right-click menu and the browser keys", async (t) => {
  const app = await startApp({ LANG: "en_US.UTF-8" });
  t.after(() => app.quit());
  await app.inWindow("main");
  await eventually(() =>
    app.driver.executeScript(`return !!document.querySelector('nav button[data-tour="dock-history"]')`),
  );
  await app.driver.executeScript(`document.querySelector('nav button[data-tour="dock-history"]').click()`);
  const history = await eventually(async () => {
    const s = await app.driver.executeScript(PAGE_STATE);
    return s.title === "All" && s;
  });
  assert.equal(history.marker, null);
  await app.driver.executeScript("window.__menuMarker = 'still here'");
  const pageState = () => app.driver.executeScript(PAGE_STATE);

  await t.test("a right click on the plain page opens no menu", async () => {
    const before = await pageState();
    await rightClick(app, await app.driver.findElement(By.css("h1")));
    await sleep(800);
    const file = screenshotScreen("menu-on-page.png");
    t.diagnostic(`screen after a right click on the history page: ${file}`);
    t.diagnostic(`the page itself: ${await app.screenshot("page-after-right-click.png")}`);
    assert.deepEqual(openMenus(), []);
    xdotool("key", "Escape");
    assert.deepEqual(await pageState(), before);
  });

  await t.test("in the search field the menu holds the editing items", async () => {
    const field = await app.driver.findElement(By.css('input[aria-label="Search everything you have said"]'));
    await field.click();
    await field.sendKeys("lighthouse");
    await app.driver.executeScript("arguments[0].setSelectionRange(0, 0)", field);
    await rightClick(app, field);
    await eventually(() => openMenus().length === 1);
    await sleep(300);
    const file = screenshotScreen("menu-in-search-field.png");
    t.diagnostic(`the menu in the search field: ${file}`);
    // From nothing selected, Up picks the last item: Select All.
    xdotool("key", "Up", "Return");
    await eventually(() => openMenus().length === 0);
    const selected = await eventually(async () => {
      const [start, end] = await app.driver.executeScript(
        "return [arguments[0].selectionStart, arguments[0].selectionEnd]",
        field,
      );
      return start === 0 && end === "lighthouse".length && [start, end];
    });
    assert.deepEqual(selected, [0, 10]);
    await field.clear();
  });

  await t.test("on selected text the menu holds Copy alone", async () => {
    const before = await pageState();
    const heading = await app.driver.findElement(By.css("h1"));
    await app.driver.executeScript(
      `const range = document.createRange();
       range.selectNodeContents(arguments[0]);
       const selection = getSelection();
       selection.removeAllRanges();
       selection.addRange(range);`,
      heading,
    );
    await rightClick(app, heading);
    await eventually(() => openMenus().length === 1);
    await sleep(300);
    t.diagnostic(`the menu on selected text: ${screenshotScreen("menu-on-selection.png")}`);
    // The first item and the last are the same one: Copy.
    xdotool("key", "Down", "Return");
    await eventually(() => openMenus().length === 0);
    const copied = await eventually(() => {
      const text = execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8" });
      return text === before.title && text;
    });
    assert.equal(copied, before.title);
    assert.deepEqual(await pageState(), before);
  });

  await t.test("the browser keys neither reload nor go back", async () => {
    await app.driver.executeScript("getSelection().removeAllRanges(); document.activeElement?.blur()");
    await rightClick(app, await app.driver.findElement(By.css("h1")));
    xdotool("key", "Escape");
    const before = await pageState();
    assert.equal(before.marker, "still here");
    // The page hears each key, so a key that changed nothing did reach the view.
    await app.driver.executeScript(
      `window.__keysHeard = [];
       addEventListener("keydown", (e) => window.__keysHeard.push(e.key), true);`,
    );
    const keys = ["F5", "ctrl+r", "ctrl+shift+r", "alt+Left", "BackSpace", "alt+Right"];
    for (const key of keys) {
      xdotool("key", key);
      await sleep(400);
      assert.deepEqual(await pageState(), before, key);
    }
    const heard = await app.driver.executeScript("return window.__keysHeard");
    for (const key of ["F5", "r", "R", "ArrowLeft", "Backspace", "ArrowRight"])
      assert.ok(heard.includes(key), `${key} reached the page: ${heard}`);
  });
});
