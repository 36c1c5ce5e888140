// The way in from a browser, as users take it: what the headless program prints first is opened by
// starting a browser with it as its argument (as a click in a terminal or `xdg-open` does), which
// puts it on a command line every user of the computer can read. Another user watching those gets
// nothing; a browser quit and started again is in again for the whole run; and every refusal is a
// page of the program's that says how to get in now.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { asOtherUser } from "./other_user.mjs";
import { CHROMIUM_ARGS, keptFolders, launchBrowser, startProgram, waitFor } from "./program.mjs";

const TIMEOUT = { timeout: 180_000 };
const SHOTS = process.env.SONVELLA_WAY_IN_SHOTS || join(tmpdir(), "sonvella-way-in-shots");

/** What the program printed first: the line a click in a terminal opens. */
const firstLine = (program) => program.entryFile ?? program.address;

/**
 * Starts Chromium on the profile in `profile` with `target` as its argument, as a terminal's click
 * or `xdg-open` does: { page (its tab), quit() (as a user quits it: cleanly, the profile saved) }.
 */
async function startBrowserWith(profile, target) {
  const { chromium } = await import("playwright-core");
  const child = spawn("/usr/bin/chromium", [...CHROMIUM_ARGS, `--user-data-dir=${profile}`, "--remote-debugging-port=0", target],
    { stdio: ["ignore", "ignore", "pipe"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let errors = "";
  const endpoint = new Promise((resolve) => child.stderr.on("data", (data) => {
    errors += data;
    const found = /DevTools listening on (ws:\S+)/.exec(errors);
    if (found) resolve(found[1]);
  }));
  let timer;
  try {
    const browser = await chromium.connectOverCDP(await Promise.race([
      endpoint,
      exited.then(() => { throw new Error(`the browser ended at its start\n${errors}`); }),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`the browser didn't start\n${errors}`)), 60_000); }),
    ]));
    const context = browser.contexts()[0];
    const page = await waitFor(() => context.pages()[0], "the browser's tab");
    return {
      page,
      async quit() {
        const session = await browser.newBrowserCDPSession();
        await session.send("Browser.close").catch(() => {});
        await exited;
      },
    };
  } catch (error) {
    child.kill("SIGKILL");
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

/** Waits until `page` shows this run's Sonvella with its calls working; answers what desktop_info says. */
async function inSonvella(page, program) {
  await waitFor(() => page.url().startsWith(`${program.origin}/`), () => `the tab to reach Sonvella (it shows ${page.url()})`);
  await page.waitForFunction(() => window.__SONVELLA__ !== undefined, undefined, { timeout: 30_000 });
  return page.evaluate(() => window.__SONVELLA__.invoke("desktop_info"));
}

// The other user: every 2 ms it reads every process's command line, and redeems each address of the
// program's (at `host`) with a token it finds there, reading a file's address from the file when
// it can. (Only this program's: other tests on this machine put their addresses on command lines
// too.) It prints "watching", then a JSON line for each thing it found and what came of it.
const watcherScript = (host) => `
  const host = ${JSON.stringify(host)};
  const fs = require("node:fs");
  const http = require("node:http");
  const seen = new Set();
  const say = (what) => console.log(JSON.stringify(what));
  function redeem(address, from) {
    const url = new URL(address);
    if (url.host !== host) return;
    http.get({ host: "127.0.0.1", port: url.port, path: url.pathname + url.search, headers: { Host: url.host } }, (response) => {
      say({ from, redeemed: address, status: response.statusCode, session: String(response.headers["set-cookie"] ?? "").includes("sonvella_session=") });
      response.resume();
    }).on("error", () => {});
  }
  function found(text) {
    for (const [address] of text.matchAll(/http:\\/\\/[0-9a-f.a-z]+:\\d+\\/\\?token=[0-9a-f]+/g)) {
      if (seen.has(address)) continue;
      seen.add(address);
      redeem(address, "command line");
    }
    for (const [url] of text.matchAll(/file:\\/\\/\\/[^\\0\\s]+/g)) {
      if (seen.has(url) || !url.includes("/sonvella-")) continue;
      seen.add(url);
      let inside = null;
      try { inside = fs.readFileSync(decodeURIComponent(new URL(url).pathname), "utf8"); } catch {}
      say({ file: url, read: inside !== null });
      for (const [address] of (inside ?? "").matchAll(/http:\\/\\/[0-9a-f.a-z]+:\\d+\\/\\?token=[0-9a-f]+/g)) redeem(address, "file");
    }
  }
  function look() {
    for (const pid of fs.readdirSync("/proc")) {
      if (!/^[0-9]+$/.test(pid)) continue;
      try { found(fs.readFileSync("/proc/" + pid + "/cmdline", "latin1").replaceAll("\\0", " ")); } catch {}
    }
    setTimeout(look, 2);
  }
  console.log("watching");
  look();`;

test("another user watching every command line gets no session from what the user opens, and the user is in", TIMEOUT, async () => {
  const program = await startProgram();
  const watcher = await asOtherUser(watcherScript(program.host));
  const profile = mkdtempSync(join(tmpdir(), "sonvella-chromium-"));
  let browser;
  try {
    browser = await startBrowserWith(profile, firstLine(program));
    const info = await inSonvella(browser.page, program);
    assert.equal(info.platform, "linux");
    // The watcher saw what the browser was started with ...
    const report = () => watcher.lines.slice(1).map((line) => JSON.parse(line));
    await waitFor(() => report().length > 0, "the watcher to see the browser's command line");
    // ... and got nothing of it: no session, and no file it could read.
    await new Promise((resolve) => setTimeout(resolve, 500)); // a redemption on its way is answered
    for (const what of report()) {
      assert.notEqual(what.session, true, `the other user was let in: ${JSON.stringify(what)}`);
      assert.notEqual(what.read, true, `the other user read the file: ${JSON.stringify(what)}`);
    }
    // The file is the user's alone, in a folder only the user enters.
    const file = fileURLToPath(program.entryFile);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(statSync(join(file, "..")).mode & 0o777, 0o700);
  } finally {
    await browser?.quit();
    await watcher.stop();
    await program.stop();
    rmSync(profile, { recursive: true, force: true });
  }
  // The file goes with the run.
  assert.throws(() => statSync(fileURLToPath(program.entryFile)), /ENOENT/);
});

test("a browser quit and started again, on the same profile, is in again for the whole run", TIMEOUT, async () => {
  const program = await startProgram();
  const profile = mkdtempSync(join(tmpdir(), "sonvella-chromium-"));
  try {
    const started = [];
    // The first start, then two more the same way: each is in, in the same run, without a new start of Sonvella.
    for (const target of [firstLine(program), firstLine(program), `${program.origin}/`, program.address]) {
      const browser = await startBrowserWith(profile, target);
      try {
        await inSonvella(browser.page, program);
        started.push(target);
      } finally {
        // Quit cleanly, as a user closes the browser.
        await browser.quit();
      }
    }
    assert.equal(started.length, 4);
    assert.equal(program.process.exitCode, null, "the same run throughout");
  } finally {
    await program.stop();
    rmSync(profile, { recursive: true, force: true });
  }
});

// Looks at a refusal page light and dark, and keeps the pictures.
async function refusalShots(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  const backgrounds = {};
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    backgrounds[scheme] = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.screenshot({ path: join(SHOTS, `${name}-${scheme}.png`) });
  }
  // The program's own background in each.
  assert.deepEqual(backgrounds, { light: "rgb(247, 247, 245)", dark: "rgb(17, 17, 19)" });
}

// What every refusal page says of the way in now: the printed file, or a start of Sonvella as it is
// installed, never a script of the source checkout.
async function saysTheWayIn(page) {
  const text = await page.locator("main").innerText();
  assert.match(text, /To get in now:/);
  assert.match(text, /Open the first line the running Sonvella printed when it started/);
  assert.match(text, /from your applications menu, or sonvella in a terminal/);
  assert.doesNotMatch(text, /scripts/);
}

test("each refusal is the program's page saying what happened and how to get in now", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-way-in-e2e-");
  let program = await startProgram({ env: folders.env });
  const first = await launchBrowser();
  const second = await launchBrowser();
  try {
    const tab = first.context.pages()[0] ?? (await first.context.newPage());
    await tab.goto(program.address);
    await inSonvella(tab, program);

    // The used address, opened in a second profile; and the page's address there, never let in.
    const cases = [
      ["used-address", program.address, 403, "This address worked once."],
      ["not-let-in", `${program.origin}/albums`, 403, "This browser isn't let in to Sonvella."],
    ];
    const other = second.context.pages()[0] ?? (await second.context.newPage());
    for (const [name, address, status, heading] of cases) {
      const response = await other.goto(address);
      assert.equal(response.status(), status, name);
      await other.getByRole("heading", { name: heading }).waitFor();
      await saysTheWayIn(other);
      await refusalShots(other, name);
    }

    // The old tab reloaded after a restart on the same port: that address isn't this run's.
    const port = program.port;
    await program.stop();
    program = await startProgram({ env: { ...folders.env, SONVELLA_PORT: String(port) } });
    const reloaded = await tab.reload();
    assert.equal(reloaded.status(), 421);
    await tab.getByRole("heading", { name: "This address isn't the running Sonvella's." }).waitFor();
    assert.match(await tab.locator("main").innerText(), /belongs to an earlier run of Sonvella/);
    await saysTheWayIn(tab);
    await refusalShots(tab, "earlier-run");
  } finally {
    await first.close();
    await second.close();
    await program.stop();
    folders.remove();
  }
});
