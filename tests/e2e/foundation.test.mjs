// The program serves its page to a real browser: the page renders, commands and events cross the
// bridge, and the page policy lets the theme script run while refusing injected scripts.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser, requestProgram, startProgram } from "./program.mjs";

const artifacts = join(dirname(fileURLToPath(import.meta.url)), "artifacts");
const TIMEOUT = { timeout: 30_000 };

let program;
let browser;
let page;
let entryResponse;
const pageErrors = [];

before(async () => {
  program = await startProgram({ env: { SONVELLA_TEST_COMMANDS: "1" } });
  // The system prefers dark, so the theme script has something to follow.
  browser = await launchBrowser({ colorScheme: "dark" });
  page = browser.context.pages()[0] ?? (await browser.context.newPage());
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  entryResponse = await page.goto(program.address);
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test("the page renders and shows what the program says about itself", TIMEOUT, async () => {
  assert.equal(entryResponse.status(), 200);
  assert.equal(new URL(page.url()).pathname, "/", "the one-time token is exchanged and dropped from the address");
  await page.getByTestId("desktop-info").waitFor();
  assert.equal(await page.getByTestId("desktop-info").textContent(), "0.4.74 · linux");
  assert.equal(await page.locator("h1").textContent(), "Sonvella");
  assert.equal(await page.title(), "Sonvella");

  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, "foundation.png") });
  assert.deepEqual(pageErrors, []);
});

test("commands answer through the bridge, and a failure arrives as its sentence", TIMEOUT, async () => {
  const info = await page.evaluate(() => window.__SONVELLA__.invoke("desktop_info"));
  assert.equal(info.platform, "linux");
  assert.equal(info.version, "0.4.74");

  const failure = await page.evaluate(() =>
    window.__SONVELLA__.invoke("no_such_command").then(
      () => "answered",
      (reason) => reason,
    ),
  );
  assert.equal(failure, "Command no_such_command not found");
});

test("events the program emits reach the page's listeners in order", TIMEOUT, async () => {
  const received = await page.evaluate(async () => {
    const { invoke, listen } = window.__SONVELLA__;
    const seen = [];
    const ignored = [];
    const stopIgnored = await listen("library-changed", (event) => ignored.push(event));
    stopIgnored();
    let allArrived;
    const arrived = new Promise((resolve) => (allArrived = resolve));
    await listen("library-changed", (event) => {
      seen.push(event);
      if (seen.length === 3) allArrived();
    });
    await listen("online", (event) => seen.push(event));
    for (const n of [1, 2, 3]) await invoke("test_emit", { event: "library-changed", payload: { n } });
    await arrived;
    return { seen, ignored };
  });
  assert.deepEqual(received.seen, [
    { event: "library-changed", payload: { n: 1 } },
    { event: "library-changed", payload: { n: 2 } },
    { event: "library-changed", payload: { n: 3 } },
  ]);
  assert.deepEqual(received.ignored, [], "a handler gets nothing after its unlisten");
});

test("the page policy runs the theme script and blocks an injected inline script", TIMEOUT, async () => {
  const policy = entryResponse.headers()["content-security-policy"];
  assert.ok(policy, "the entry page carries a Content-Security-Policy");
  assert.match(policy, /script-src [^;]*'sha256-/);

  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");

  const outcome = await page.evaluate(
    () =>
      new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (event) =>
          resolve({ ran: window.__injected === true, blocked: event.violatedDirective }),
        );
        const script = document.createElement("script");
        script.textContent = "window.__injected = true;";
        document.head.append(script);
      }),
  );
  assert.equal(outcome.ran, false);
  assert.match(outcome.blocked, /^script-src/);

  // A stored choice wins over the system's preference.
  await page.evaluate(() => window.sonvellaSettings.setItem("sonvella.theme", "light"));
  await page.reload();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
});

test("the program answers a command only from its own page", TIMEOUT, async () => {
  const cookie = (await browser.context.cookies(program.origin)).map((c) => `${c.name}=${c.value}`).join("; ");
  const key = await page.evaluate(() => document.querySelector('meta[name="sonvella-invoke-key"]').content);
  assert.ok(key.length >= 16, "the served page carries this run's invoke key");

  const fromPage = { Cookie: cookie, "X-Sonvella-Invoke-Key": key };
  const cases = [
    ["the page's own call", fromPage, 200],
    ["a wrong invoke key", { ...fromPage, "X-Sonvella-Invoke-Key": "0".repeat(key.length) }, 403],
    ["no invoke key", { Cookie: cookie }, 403],
    ["no session cookie", { "X-Sonvella-Invoke-Key": key }, "refused"],
    ["a foreign origin", { ...fromPage, Origin: "http://example.com" }, "refused"],
    ["another host name", { ...fromPage, Host: `127.0.0.1:${program.port}` }, "refused"],
  ];
  for (const [name, headers, expected] of cases) {
    const { status } = await requestProgram(program, "/__ipc/desktop_info", {
      method: "POST",
      headers: { "Content-Type": "application/json", ...headers },
      body: "{}",
    });
    if (expected === "refused") assert.ok(status >= 400 && status < 500, `${name}: status ${status}`);
    else assert.equal(status, expected, name);
  }
});

test("pages left by address let go of their event streams in the back/forward cache, and one shown again follows events", { timeout: 120_000 }, async () => {
  // The test drivers' switch that turns the cache off is left out, as in an ordinary Chromium.
  const cached = await launchBrowser({ ignoreDefaultArgs: ["--disable-back-forward-cache"] });
  try {
    await cached.context.addCookies(await browser.context.cookies(program.origin));
    const tab = await cached.context.newPage();
    // A page left while a request of its own is still out (a script of the page still loading, say)
    // is never kept by the cache: each page is left once nothing but its event stream is out.
    const out = new Set();
    tab.on("request", (request) => new URL(request.url()).pathname !== "/__events" && out.add(request));
    for (const ended of ["requestfinished", "requestfailed"]) tab.on(ended, (request) => out.delete(request));
    const settled = async () => {
      for (let quiet = 0; quiet < 3; quiet = out.size === 0 ? quiet + 1 : 0) await new Promise((resolve) => setTimeout(resolve, 100));
    };
    const slowest = [];
    for (let n = 1; n <= 10; n++) {
      const started = Date.now();
      // Chromium opens at most six connections to one host: a seventh page whose document waits
      // behind the streams of cached pages never loads in this time.
      await tab.goto(`${program.origin}/?page=${n}`, { timeout: 15_000 });
      // Each page holds its stream open before it is left, as a signed-in page does.
      await tab.evaluate((n) => window.__SONVELLA__.listen("library-changed", (event) => (window.__heard ??= []).push(event.payload)).then(() => (window.__page = n)), n);
      slowest.push(Date.now() - started);
      await settled();
    }
    console.log(`pages loaded and listening in ${slowest.join(", ")} ms`);

    // A page shown from the cache fires no load event.
    await tab.goBack({ waitUntil: "commit", timeout: 15_000 });
    assert.equal(await tab.evaluate(() => window.__page), 9, "the page came back from the cache with its own state");
    await tab.evaluate(() => window.__SONVELLA__.invoke("test_emit", { event: "library-changed", payload: { n: 1 } }));
    await tab.waitForFunction(() => window.__heard?.some((payload) => payload.n === 1), null, { timeout: 15_000 });
  } finally {
    await cached.close();
  }
});
