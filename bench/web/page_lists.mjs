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
// How long the songs in view stay put before their pages are asked for (web/src/library/song_pages.ts).
const SONG_PAGE_SETTLE_MS = 50;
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
// frames; a long task shows as a long frame); the time of the first click, key or choice after
// `benchArm()`; and the checks a step waits for, each stamping the frame it first held at, so a
// step is timed by the page's own clock from the user's input to the frame that shows its result,
// without the browser driver's round trips. (Functions, not text: the page's policy refuses text to
// evaluate.)
const FRAME_WATCH = () => {
  const marks = { input: undefined, held: {} };
  window.benchArm = () => Object.assign(marks, { input: undefined, held: {} });
  for (const type of ["pointerdown", "keydown", "change"])
    window.addEventListener(type, (event) => (marks.input ??= event.timeStamp), { capture: true });
  // When the window's own scrolling (the browser animates a key's scroll) first reached the bottom.
  window.addEventListener("scroll", () => {
    if (marks.input !== undefined && window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2)
      marks.held.bottom ??= performance.now();
  });
  const checks = {
    songRow: () => document.querySelector(".song-row[data-track]"),
    // A song row numbered `number` is drawn.
    rowNumbered: (number) => [...document.querySelectorAll(".song-row[data-track] .song-number-text")].some((text) => text.textContent === number),
    firstSongIs: (id) => document.querySelector(".song-row[data-track]")?.dataset.track === id,
    artistRow: () => document.querySelector(".artist-row"),
    queueShown: () => document.querySelector(".queue-body"),
    queueRows: () => document.querySelectorAll(".queue-body .queue-row").length > 1,
    queueAt: (index) => window.sonvellaPlayer.get().queue.index === index,
    searchShows: (text) => document.querySelector(".search-section")?.textContent.includes(text),
  };
  window.benchHolds = (name, arg) => {
    const holds = Boolean(checks[name](arg));
    if (holds) marks.held[name] ??= performance.now();
    return holds;
  };
  // Milliseconds from the input to the first frame the check held at, when both were seen.
  window.benchTaken = (name) => (marks.input === undefined || marks.held[name] === undefined ? null : marks.held[name] - marks.input);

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
  // Readies the page's timing of the next step: its input is the next click, key or choice.
  const arm = () => page.evaluate(() => window.benchArm());
  // Resolves with the milliseconds from the input after `arm()` until the page's check `name` (arg)
  // holds at a frame, by the page's clock (from `started` by this script's clock when the page saw
  // no input), or null when it never does.
  const until = async (started, name, arg = null) => {
    try {
      await page.waitForFunction(({ name, arg }) => window.benchHolds(name, arg), { name, arg }, { timeout: GIVE_UP_MS, polling: "raf" });
      return (await page.evaluate((name) => window.benchTaken(name), name)) ?? performance.now() - started;
    } catch (error) {
      if (!String(error).includes("Timeout")) console.log(String(error).split("\n")[0]);
      return null;
    }
  };
  const listing = (path) => page.evaluate(async (path) => (await fetch(path)).json(), path);

  // Songs, from the sidebar: the first rows drawn.
  await frames();
  await arm();
  let started = performance.now();
  await sidebar("Songs").click();
  report("Songs first paint (sidebar click to the first row)", await until(started, "songRow"), "≤ 1000 ms", await frames());
  const total = (await listing("/api/library/tracks?sort=name&limit=1")).total;

  // End: the last song of the listing.
  await page.locator(".song-row[data-track]").first().waitFor();
  await page.mouse.move(640, 500);
  await frames();
  await arm();
  started = performance.now();
  await page.keyboard.press("End");
  const lastDrawn = await until(started, "rowNumbered", String(total).padStart(2, "0"));
  const scrolled = await page.evaluate(() => window.benchTaken("bottom"));
  report(`End to the last song (row ${total}; the browser's scroll reached the bottom after ${scrolled?.toFixed(0)} ms, then the page's ${SONG_PAGE_SETTLE_MS} ms wait for the range to settle)`, lastDrawn, "≤ 100 ms", await frames());

  // A sort change at the top of the list: the new order's first song drawn.
  await page.keyboard.press("Home");
  await page.locator(".song-row[data-track]").first().waitFor();
  await sleep(1000);
  const byArtist = (await listing("/api/library/tracks?sort=artist&limit=1")).tracks[0].id;
  await frames();
  await arm();
  started = performance.now();
  await page.getByRole("combobox", { name: "Sort by" }).selectOption("artist");
  report("Sort change to Artist (choice to the new first row)", await until(started, "firstSongIs", byArtist), "≤ 100 ms", await frames());

  // Artists, from the sidebar, then scrolled to the end with the wheel.
  await frames();
  await arm();
  started = performance.now();
  await sidebar("Artists").click();
  report("Artists first paint (sidebar click to the first row)", await until(started, "artistRow"), "≤ 1000 ms", await frames());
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
  // Paused, so the generated songs, a few seconds each, don't move the queue on meanwhile.
  await page.evaluate((tracks) => window.sonvellaPlayer.playTracks(tracks.slice(0, 10000), 0, null), queued);
  await page.evaluate(() => window.sonvellaPlayer.pause());
  const queueName = `Queue of ${queued.slice(0, QUEUE).length.toLocaleString("en")}`;
  // The player bar shows with the Play; a person reaches for its Queue button a moment later.
  const queueButton = page.locator(".player-bar").getByRole("button", { name: "Queue", exact: true });
  await queueButton.waitFor();
  await sleep(1000);
  await frames();
  await arm();
  started = performance.now();
  await queueButton.click({ timeout: GIVE_UP_MS }).catch(() => {});
  report(`${queueName} opened (click to the panel shown)`, await until(started, "queueShown"), "≤ 100 ms", await frames());
  report(`${queueName}: its rows drawn (from the click)`, await until(started, "queueRows"), "≤ 100 ms", await frames());
  // The queue's rows in order, "Now playing" first: the sixth is the queue's item 5.
  await arm();
  started = performance.now();
  await page.locator(".queue-body .queue-row-main").nth(5).click({ timeout: GIVE_UP_MS }).catch(() => {});
  report(`${queueName}: a row chosen to playing it`, await until(started, "queueAt", 5), "≤ 100 ms", await frames());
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
  await arm();
  started = performance.now();
  await page.keyboard.press("r");
  try {
    const answer = await (await answered).json();
    const first = answer.tracks?.[0]?.title ?? answer.albums?.[0]?.name ?? answer.artists?.[0]?.name;
    const shown = await until(started, "searchShows", first ?? "");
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
