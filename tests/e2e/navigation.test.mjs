// The main window never leaves the application's own page: a file dropped on it, an address
// set from the page or a link without a new-tab target leaves the page where it is. Web, mail and
// phone links the user clicks go to the user's browser instead; those a script sets are neither
// sent nor opened. The page's own routes and a reload still work.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { By } from "selenium-webdriver";
import { startApp, eventually, fakeBrowser } from "./lib/harness.mjs";

const XDND = process.env.QW_XDND;
const MAIN_TITLE = "Quillowind";

// What shows that the page is the one that loaded: its address, its frame, and a mark left in
// its script state that neither another document nor a reload of this one would carry.
const PAGE_STATE = `return {
  href: location.href,
  dock: document.querySelector("nav")?.getAttribute("aria-label") ?? null,
  mark: window.__qwMark ?? null,
};`;

async function pageState(app) {
  await app.inWindow("main");
  return app.driver.executeScript(PAGE_STATE);
}

// Log lines that tell of a refused navigation to `address`.
function refusals(app, address) {
  return app
    .logText()
    .split("\n")
    .filter((line) => line.includes("refused to take") && line.includes(address));
}

// A navigation the page starts itself, after the script that asks for it has returned, so that
// the driver does not wait on it.
async function setLocation(app, address) {
  await app.inWindow("main");
  await app.driver.executeScript(
    "const to = arguments[0]; setTimeout(() => { location.href = to; }, 0);",
    address,
  );
}

// Time for a wrongly followed navigation to replace the page before it is looked at.
const settle = () => new Promise((r) => setTimeout(r, 500));

// A web server on this computer that only records what reaches it.
async function startLoopback() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.setHeader("Content-Type", "text/html");
    response.end("<p>elsewhere</p>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test("the main window keeps its page", async (t) => {
  const browser = fakeBrowser();
  const loopback = await startLoopback();
  t.after(() => loopback.close());
  const app = await startApp({ LANG: "en_US.UTF-8", ...browser.env });
  t.after(() => app.quit());

  await app.inWindow("main");
  await eventually(async () => (await pageState(app)).dock);
  await app.driver.executeScript("window.__qwMark = 'loaded once';");
  const home = await pageState(app);
  assert.deepEqual(home, {
    href: "app://localhost/index.html",
    dock: "Views",
    mark: "loaded once",
  });

  await t.test("a file dropped on the window", async () => {
    const folder = mkdtempSync(join(tmpdir(), "quillowind-drop-"));
    const file = join(folder, "notes.txt");
    writeFileSync(file, "a dropped file\n");
    const uri = pathToFileURL(file).href;
    // Under Xvfb, WebKitGTK now and then does nothing with the first drop after start, though it
    // takes the list and reports the drop done. Such a drop leaves no refusal behind, so the
    // file is dropped again until WebKit has acted on one.
    let acted = false;
    for (let attempt = 0; attempt < 5 && !acted; attempt++) {
      // The tool fails unless the view took the dropped list: the drop reached WebKit.
      const steps = execFileSync(XDND, [MAIN_TITLE, uri], { encoding: "utf8" });
      assert.match(steps, /^accepted$/m);
      assert.match(steps, /^fetched$/m);
      acted = await eventually(() => refusals(app, uri).length > 0, { tries: 30 }).catch(
        () => false,
      );
      await settle();
      assert.deepEqual(await pageState(app), home);
    }
    assert.ok(acted, "WebKit turned a drop into a navigation");
    assert.equal(refusals(app, uri).length, 1, "the refusal is logged once");
  });

  await t.test("an address set from the page is refused", async () => {
    // [address set, address as the log shows it]
    const cases = [
      ["data:text/html,<p>elsewhere</p>", "data:text/html,<p>elsewhere</p>"],
      ["about:blank", "about:blank"],
      ["app://elsewhere/index.html?token=secret-1", "app://elsewhere/index.html"],
      ["ftp://example.invalid/file", "ftp://example.invalid/file"],
    ];
    for (const [address, logged] of cases) {
      await setLocation(app, address);
      await eventually(() => refusals(app, logged).length > 0);
      await settle();
      assert.deepEqual(await pageState(app), home, address);
      assert.equal(refusals(app, logged).length, 1, `${address} is logged once`);
    }
    assert.doesNotMatch(app.logText(), /secret-1/, "the log leaves out the query");
  });

  await t.test("web, mail and phone addresses set from the page are neither sent nor opened", async () => {
    // [address set, address as the log shows it]; .invalid never resolves.
    const cases = [
      [`${loopback.base}/collect?token=secret-2`, `${loopback.base}/collect`],
      ["https://example.invalid/help?token=secret-3", "https://example.invalid/help"],
      ["http://example.invalid/terms", "http://example.invalid/terms"],
      ["mailto:help@example.com", "mailto:help@example.com"],
      ["tel:+8613800000000", "tel:+8613800000000"],
    ];
    for (const [address, logged] of cases) {
      await setLocation(app, address);
      await eventually(() => refusals(app, logged).length > 0);
      await settle();
      assert.deepEqual(await pageState(app), home, address);
      assert.equal(refusals(app, logged).length, 1, `${address} is logged once`);
    }
    assert.deepEqual(loopback.requests, [], "no request left the window");
    assert.deepEqual(browser.opened(), [], "nothing went to the browser");
    assert.doesNotMatch(app.logText(), /secret-[23]/, "the log leaves out the query");
  });

  await t.test("a link without a new-tab target goes to the browser", async () => {
    await app.inWindow("main");
    const addresses = [
      "https://example.invalid/plain",
      `${loopback.base}/clicked?q=1`,
      "mailto:plain@example.com",
    ];
    for (const address of addresses) {
      await app.driver.executeScript(
        `const a = document.createElement("a");
        a.id = "plain-link"; a.href = arguments[0]; a.textContent = "plain";
        a.style.display = "block";
        document.body.prepend(a);`,
        address,
      );
      await app.driver.findElement(By.id("plain-link")).click();
      await eventually(() => browser.opened().includes(address));
      await settle();
      assert.deepEqual(await pageState(app), home, address);
      await app.driver.executeScript("document.getElementById('plain-link').remove();");
    }

    // Each clicked address went to the browser once, and the window itself sent no request.
    assert.deepEqual(browser.opened().sort(), [...addresses].sort());
    assert.deepEqual(loopback.requests, []);
  });

  await t.test("the page's own routes and a reload still work", async () => {
    await app.inWindow("main");
    await app.driver.executeScript("location.hash = '#/history';");
    const routed = await eventually(async () => {
      const s = await pageState(app);
      return s.href.endsWith("#/history") && s;
    });
    assert.equal(routed.mark, "loaded once", "a route stays in the same document");

    await app.driver.navigate().refresh();
    const reloaded = await eventually(async () => {
      const s = await pageState(app);
      return s.dock && s;
    });
    assert.equal(reloaded.href, "app://localhost/index.html#/history");
    assert.equal(reloaded.mark, null, "the page loaded again");
  });
});
