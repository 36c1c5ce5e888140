// tests/shell/run_with_keyring.sh node bench/web/library_grid.mjs [--albums 50000] [--rounds 3]
//   [--bin build/apps/desktop/sonvella]
// The library's album grid with a large Kestle catalog, in headless Chromium against the real
// program and the fake Kestle service: the time from navigating to the albums until the first 12
// cover requests leave the page, beside curl fetching the same listing through the program in the
// same run (target at most 2x), and the most album cards alive while scrolling the whole grid
// (target at most (visible rows + 6) x columns). Each round starts with the program's short-lived
// cache of service answers emptied, for the page and for curl alike.
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "../../tests/e2e/fake_peer.mjs";
import { keptFolders, launchBrowser, startProgram } from "../../tests/e2e/program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const options = { albums: 50000, rounds: 3, bin: join(here, "../../build/apps/desktop/sonvella") };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const albumCount = Number(options.albums);
const rounds = Number(options.rounds);
const LISTING = "/api/library/albums?sort=name&from=all&place=kestle";
const PAGE = "/library?type=albums&sort=name&place=kestle";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  console.error("Run this under tests/shell/run_with_keyring.sh: signing in keeps the token in a keyring.");
  process.exit(2);
}

const folders = keptFolders("sonvella-bench-grid-");
const fake = await startFakePeer("kestle");
let program;
let browser;
try {
  await fake.control("generate", { method: "POST", body: { albums: albumCount } });
  program = await startProgram({
    bin: options.bin,
    env: { ...folders.env, SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS },
  });
  browser = await launchBrowser({ viewport: { width: 1280, height: 900 } });
  const first = await browser.context.newPage();
  await first.goto(program.address);
  const status = await first.evaluate(async () => (await fetch("/api/auth/signin", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ login: "ada", password: "correct horse" }),
  })).status);
  if (status !== 200) throw new Error(`signing in answered ${status}`);
  const cookie = (await browser.context.cookies(program.origin)).map(({ name, value }) => `${name}=${value}`).join("; ");
  // Any request that is not a GET empties the program's cache of service answers.
  const emptyCache = () => first.evaluate(() => fetch("/api/stars/album/gen1", { method: "DELETE" }));

  const curlMs = [];
  const pageMs = [];
  for (let round = 0; round < rounds; round++) {
    await emptyCache();
    const started = process.hrtime.bigint();
    const bytes = execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{size_download}", "--resolve", `${new URL(program.origin).hostname}:${program.port}:127.0.0.1`,
      "-H", `Cookie: ${cookie}`, `${program.origin}${LISTING}`], { encoding: "utf8" });
    curlMs.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (Number(bytes) < albumCount * 20) throw new Error(`the listing was only ${bytes} bytes`);

    await emptyCache();
    const page = await browser.context.newPage();
    let covers = 0;
    let done;
    const twelve = new Promise((resolve) => { done = resolve; });
    page.on("request", (request) => {
      if (new URL(request.url()).pathname.startsWith("/api/art/") && ++covers === 12) done(performance.now());
    });
    const navigated = performance.now();
    await page.goto(`${program.origin}${PAGE}`);
    pageMs.push((await twelve) - navigated);
    if (round < rounds - 1) await page.close();
  }

  // Scroll the last round's grid from top to bottom, counting the cards that exist.
  const page = browser.context.pages().at(-1);
  const measure = () => page.evaluate(() => {
    const grid = document.querySelector(".virtual-grid");
    const row = grid.querySelector(".virtual-row");
    return {
      cards: grid.querySelectorAll(".album-card").length,
      columns: row ? row.children.length : 0,
      width: grid.clientWidth,
      height: grid.getBoundingClientRect().height,
      window: window.innerHeight,
      bottom: grid.getBoundingClientRect().bottom,
    };
  });
  let figures = await measure();
  const columns = Math.max(2, Math.floor((figures.width + 20) / 170));
  const rowHeight = (figures.width - 20 * (columns - 1)) / columns + 114;
  let most = figures.cards;
  let steps = 0;
  const scrollStart = performance.now();
  while (figures.bottom > figures.window && steps < 100000) {
    await page.mouse.wheel(0, 20000);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    figures = await measure();
    most = Math.max(most, figures.cards);
    steps++;
  }
  const scrollMs = performance.now() - scrollStart;
  const visibleRows = Math.ceil(figures.window / rowHeight) + 1;
  const allowed = (visibleRows + 6) * columns;

  const ratio = median(pageMs) / median(curlMs);
  console.log(`albums: ${albumCount}, rounds: ${rounds}`);
  console.log(`curl of ${LISTING} through the program: ${median(curlMs).toFixed(0)} ms (median; ${curlMs.map((v) => v.toFixed(0)).join(", ")})`);
  console.log(`navigation to the first 12 cover requests: ${median(pageMs).toFixed(0)} ms (median; ${pageMs.map((v) => v.toFixed(0)).join(", ")})`);
  console.log(`ratio: ${ratio.toFixed(2)}x (target at most 2x)`);
  console.log(`grid: ${columns} columns of ${rowHeight.toFixed(1)} px rows, ${figures.height.toFixed(0)} px high`);
  console.log(`most cards alive while scrolling: ${most} in ${steps} steps over ${scrollMs.toFixed(0)} ms (target at most (${visibleRows} + 6) x ${columns} = ${allowed})`);
} finally {
  await browser?.close();
  await program?.stop();
  await fake.stop();
  folders.remove();
}
