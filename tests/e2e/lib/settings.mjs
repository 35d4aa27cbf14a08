// The settings page as the end-to-end tests reach it: opening it, and the controls of its rows
// found by the rows' labels, as a user finds them.
import { execFileSync } from "node:child_process";
import { By, Key } from "selenium-webdriver";
import { eventually } from "./harness.mjs";

// The main window gets the X input focus, so keys sent through XTest reach its page.
export function focusMain(app) {
  const main = app.xWindows().find((w) => w.mapped && w.title !== "");
  if (!main) throw new Error("the main window is not shown");
  execFileSync("xdotool", ["windowfocus", "--sync", main.id]);
}

// Ctrl+3, the window's own key for the settings, then waits for the page's heading.
export async function openSettings(app, heading = "Settings") {
  await app.inWindow("main");
  await eventually(async () => (await app.driver.findElements(By.css("nav"))).length === 1);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("3").keyUp(Key.CONTROL).perform();
  await eventually(async () =>
    (await app.driver.executeScript('return document.querySelector("h1")?.textContent')) === heading,
  );
}

// The control of the settings row labelled `label` that matches `css`.
export async function controlOf(app, label, css) {
  return app.driver.executeScript(
    `return [...document.querySelectorAll('[role="group"]')]
       .find((row) => document.getElementById(row.getAttribute("aria-labelledby"))?.textContent === arguments[0])
       ?.querySelector(arguments[1]) ?? null;`,
    label,
    css,
  );
}

// The select of the settings row labelled `label`.
export function selectOf(app, label) {
  return controlOf(app, label, '[role="combobox"]');
}

// Opens the row's select and picks the item shown as `item`, as a user would with the mouse.
export async function choose(app, label, item) {
  await app.inWindow("main");
  const select = await eventually(() => selectOf(app, label));
  await select.click();
  const option = await eventually(async () => {
    for (const candidate of await app.driver.findElements(By.css('[role="option"]'))) {
      if ((await candidate.getText()) === item) return candidate;
    }
    return null;
  });
  await option.click();
  await eventually(async () => (await app.driver.findElements(By.css('[role="option"]'))).length === 0);
}
