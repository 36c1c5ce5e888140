// tests/shell/run_with_keyring.sh node bench/web/page_lists.mjs [--files 100000]
//   [--bin build/apps/desktop/sonvella]
// The page's long lists with a big collection, signed in: the setup the lookup benchmark uses
// (bench/online/signed_in_library.mjs: the real program headless against the fake Kestle, a
// generated library of N tracks scanned by the program, then signed in), and Debian's Chromium at
// 1280×800 joining that run. Reached as a user reaches them (sidebar, keys, the sort select), it
// prints beside each figure its goal: Songs first paint, End to the last song, a sort change,
// Artists first paint and its scroll frames, a queue of 10,000 songs opened and clicked, and a
// search's keystroke to results (typed into the frame's search box). Goals: a page within 1 s, a
// click or key within 100 ms after the page's own debounce, no frame over 50 ms. Each step also
// gives its longest frame.
import { jarCookies } from "../../tests/e2e/origin_client.mjs";
import { launchBrowser } from "../../tests/e2e/program.mjs";
import { BUILT_PROGRAM, signedInLibrary } from "../online/signed_in_library.mjs";

const options = { files: 100000, bin: BUILT_PROGRAM };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const count = Number(options.files);
const QUEUE = 10000;
const SEARCH_DEBOUNCE_MS = 250;
// How long a step may take before it counts as never done.
const GIVE_UP_MS = 60_000;

if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  console.error("Run this under tests/shell/run_with_keyring.sh: signing in keeps the token in a keyring.");
  process.exit(2);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const results = [];
// The program's answers to the page's /api/ requests since the last report ({ ms, path }): which
// took longest and how long, so a step's time is seen apart from the time the program took.
let answers = [];
function report(what, ms, goal, frame) {
  const shown = ms === null ? `not done in ${GIVE_UP_MS / 1000} s` : `${ms.toFixed(0)} ms`;
  const frames = frame === undefined ? "" : `; longest frame ${frame.toFixed(0)} ms (goal ≤ 50 ms)`;
  const slowest = answers.reduce((was, answer) => (was && was.ms >= answer.ms ? was : answer), null);
  const longest = slowest ? `; ${answers.length} answers of the program, the longest ${slowest.ms.toFixed(0)} ms (${slowest.path})` : "";
  answers = [];
  const line = `${what}: ${shown} (goal ${goal})${frames}${longest}`;
  results.push(line);
  console.log(line);
}

// In the page: the longest gap between animation frames since the last call (the page's own
// frames; a long task shows as a long frame).
const FRAME_WATCH = () => {
  const watch = { last: performance.now(), longest: 0 };
  const tick = (now) => {
    watch.longest = Math.max(watch.longest, now - watch.last);
    watch.last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.benchFrames = () => {
    const longest = watch.longest;
    watch.longest = 0;
    return longest;
  };
};

const scanStart = Date.now();
const setup = await signedInLibrary({ count, bin: options.bin });
let browser;
try {
  const { program } = setup.run;
  const [[albums, artists]] = setup.run.query("SELECT count(DISTINCT album_id), count(DISTINCT artist_id) FROM tracks");
  console.log(`library: ${count} tracks, ${albums} albums, ${artists} artists; scanned and signed in after ${((Date.now() - scanStart) / 1000).toFixed(1)} s`);
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  await browser.context.addCookies(jarCookies(program.jar, program.origin));
  const page = await browser.context.newPage();
  await page.addInitScript(FRAME_WATCH);
  page.on("requestfinished", (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith("/api/")) return;
    const timing = request.timing();
    if (timing.responseEnd > 0) answers.push({ ms: timing.responseEnd, path: url.pathname + url.search });
  });
  await page.goto(`${program.origin}/`);
  await page.locator(".sidebar").waitFor();
  await sleep(2000);
  answers = [];

  const sidebar = (name) => page.locator(".sidebar").getByRole("link", { name, exact: true });
  const frames = () => page.evaluate(() => window.benchFrames());
  // Resolves with the milliseconds from `started` until `check` (arg) holds in the page at a frame,
  // or null when it never does. (Functions, not text: the page's policy refuses text to evaluate.)
  const until = async (started, check, arg = null) => {
    try {
      await page.waitForFunction(check, arg, { timeout: GIVE_UP_MS, polling: "raf" });
      return performance.now() - started;
    } catch (error) {
      if (!String(error).includes("Timeout")) console.log(String(error).split("\n")[0]);
      return null;
    }
  };
  const listing = (path) => page.evaluate(async (path) => (await fetch(path)).json(), path);
  // A song row numbered `number` is drawn.
  const rowNumbered = (number) => [...document.querySelectorAll(".song-row[data-track] .song-number-text")].some((text) => text.textContent === number);
  const firstSongIs = (id) => document.querySelector(".song-row[data-track]")?.dataset.track === id;

  // Songs, from the sidebar: the first rows drawn.
  await frames();
  let started = performance.now();
  await sidebar("Songs").click();
  report("Songs first paint (sidebar click to the first row)", await until(started, () => document.querySelector(".song-row[data-track]")), "≤ 1000 ms", await frames());
  const total = (await listing("/api/library/tracks?sort=name&limit=1")).total;

  // End: the last song of the listing.
  await page.locator(".song-row[data-track]").first().waitFor();
  await page.mouse.move(640, 500);
  await frames();
  started = performance.now();
  await page.keyboard.press("End");
  report(`End to the last song (row ${total})`, await until(started, rowNumbered, String(total).padStart(2, "0")), "≤ 100 ms", await frames());

  // A sort change at the top of the list: the new order's first song drawn.
  await page.keyboard.press("Home");
  await page.locator(".song-row[data-track]").first().waitFor();
  await sleep(1000);
  const byArtist = (await listing("/api/library/tracks?sort=artist&limit=1")).tracks[0].id;
  await frames();
  started = performance.now();
  await page.getByRole("combobox", { name: "Sort by" }).selectOption("artist");
  report("Sort change to Artist (choice to the new first row)", await until(started, firstSongIs, byArtist), "≤ 100 ms", await frames());

  // Artists, from the sidebar, then scrolled to the end with the wheel.
  await frames();
  started = performance.now();
  await sidebar("Artists").click();
  report("Artists first paint (sidebar click to the first row)", await until(started, () => document.querySelector(".artist-row")), "≤ 1000 ms", await frames());
  await sleep(500);
  await frames();
  started = performance.now();
  let steps = 0;
  for (; steps < 400; steps++) {
    await page.mouse.wheel(0, 1200);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    if (await page.evaluate(() => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2)) break;
  }
  const scrollFrame = await frames();
  const artistRows = await page.locator(".artist-row").count();
  report(`Artists scrolled to the end (${steps} wheel steps, ${artistRows} rows drawn at the end)`, performance.now() - started, "each frame ≤ 50 ms", scrollFrame);

  // A queue of 10,000 songs (the first of the listing by name), the Queue button, a row in it.
  const queued = [];
  for (let offset = 0; queued.length < QUEUE; offset += 1000) {
    const tracks = (await listing(`/api/library/tracks?sort=name&limit=1000&offset=${offset}`)).tracks ?? [];
    if (tracks.length === 0) break;
    queued.push(...tracks);
  }
  await sidebar("Songs").click();
  await page.locator(".song-row[data-track]").first().waitFor();
  await page.evaluate((tracks) => window.sonvellaPlayer.playTracks(tracks.slice(0, 10000), 0, null), queued);
  const queueName = `Queue of ${queued.slice(0, QUEUE).length.toLocaleString("en")}`;
  await frames();
  started = performance.now();
  const queueButton = page.locator(".player-bar").getByRole("button", { name: "Queue", exact: true });
  try {
    await queueButton.click({ timeout: GIVE_UP_MS });
    report(`${queueName} opened (click to the button answering)`, performance.now() - started, "≤ 100 ms", await frames());
  } catch {
    report(`${queueName} opened (click to the button answering)`, null, "≤ 100 ms", await frames());
  }
  report(`${queueName}: its rows drawn (from the click)`, await until(started, () => document.querySelectorAll(".queue-body .queue-row").length > 1), "≤ 100 ms", await frames());
  // The queue's rows in order, "Now playing" first: the sixth is the queue's item 5.
  started = performance.now();
  await page.locator(".queue-body .queue-row-main").nth(5).click({ timeout: GIVE_UP_MS }).catch(() => {});
  report(`${queueName}: a row chosen to playing it`, await until(started, () => window.sonvellaPlayer.get().queue.index === 5), "≤ 100 ms", await frames());
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.sonvellaPlayer.pause());

  // Search, typed into the frame's search box: "rive", then the keystroke "r".
  const field = page.locator(".search-box input");
  await field.click();
  await field.fill("rive");
  await page.waitForResponse((response) => response.url().includes("/api/library/search?q=rive"), { timeout: GIVE_UP_MS }).catch(() => {});
  await sleep(1500);
  await frames();
  const answered = page.waitForResponse((response) => response.url().includes("/api/library/search?q=river"), { timeout: GIVE_UP_MS });
  started = performance.now();
  await page.keyboard.press("r");
  try {
    const answer = await (await answered).json();
    const first = answer.tracks?.[0]?.title ?? answer.albums?.[0]?.name ?? answer.artists?.[0]?.name;
    const shown = await until(started, (text) => document.querySelector(".search-section")?.textContent.includes(text), first ?? "");
    const matches = `${answer.artists?.length ?? 0} artists, ${answer.albums?.length ?? 0} albums, ${answer.tracks?.length ?? 0} tracks`;
    report(`Search "river" keystroke to results (${matches}), less the page's ${SEARCH_DEBOUNCE_MS} ms debounce`, shown === null ? null : shown - SEARCH_DEBOUNCE_MS, "≤ 100 ms", await frames());
  } catch {
    report('Search "river" keystroke to results', null, "≤ 100 ms", await frames());
  }
  const memory = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  console.log(`page: ${(memory / (1 << 20)).toFixed(0)} MiB of script heap, ${await page.evaluate(() => document.getElementsByTagName("*").length)} elements at the end`);
} finally {
  await browser?.close();
  await setup.stop();
}
