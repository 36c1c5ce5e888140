// The Rip page in headless Chromium on the real program (run under tests/shell/run_with_keyring.sh):
// the disc-image drive against the fake MusicBrainz, Cover Art Archive and CUETools database, signed
// in to the fake Kestle service. A disc is put in by writing its description and taken out by
// removing it; every screen is checked with page_checks.mjs and photographed at a normal and a small
// window, light and dark (SONVELLA_RIP_SHOTS, else tests/e2e/artifacts/rip/).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { eventStream } from "./event_stream.mjs";
import { startFakePeer } from "./fake_peer.mjs";
import { screenProblems, watchPage } from "./page_checks.mjs";
import { keptFolders, waitFor } from "./program.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const SHOTS = process.env.SONVELLA_RIP_SHOTS || join(HERE, "artifacts", "rip");
const ENHANCED = JSON.parse(readFileSync(join(HERE, "discs", "enhanced.json"), "utf8"));
const SIZES = [{ width: 1280, height: 800 }, { width: 1024, height: 700 }, { width: 700, height: 600 }];
const THEMES = ["light", "dark"];
const folders = keptFolders("sonvella-rip-page-e2e-");
const discFile = join(folders.root, "cd", "enhanced.json");
// What the page asked the desktop to open, one JSON line each, and the folder the chooser answers.
const shellCalls = join(folders.root, "shell-calls.jsonl");
const chosenFolder = join(folders.root, "Rips elsewhere");
const recordedCalls = () => {
  try {
    return readFileSync(shellCalls, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));
  } catch {
    return [];
  }
};
const fakes = {};
let session;
let program;
let page;
let watcher;

// Puts the Enhanced CD in the image drive (its description, with `extra` such as a slow drive) or
// takes it out: without its description the drive isn't there.
function insertDisc(extra = {}) {
  mkdirSync(dirname(discFile), { recursive: true });
  writeFileSync(`${discFile}.part`, JSON.stringify({ ...ENHANCED, ...extra }));
  execFileSync("mv", [`${discFile}.part`, discFile]);
}
const removeDisc = () => rmSync(discFile, { force: true });
// Track 2 of the disc, sector 14000 (track 1 has 13500), reads differently every time: it never settles.
const UNSETTLED = { jitter: { 14000: Array.from({ length: 400 }, (_, i) => 1 + (i % 250)) } };

// A command through the page's own bridge, as the page calls it: the answer, or {error}.
async function call(name, args = {}) {
  const { status, body } = await invokeInPage(page, name, args);
  return status === 200 ? body : { error: body };
}

const settingsFile = () => join(folders.data, "sonvella", "settings.json");
const readSettings = () => JSON.parse(readFileSync(settingsFile(), "utf8"));
const ripFolder = () => readSettings().folder;

function filesUnder(folder, extension) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.endsWith(extension)) found.push(path);
    }
  };
  walk(folder);
  return found.sort();
}

const tagOf = (file, name) => execFileSync("metaflac", [`--show-tag=${name}`, file], { encoding: "utf8" }).trim().replace(`${name}=`, "");

/** Checks the screen at each size and theme, and keeps a screenshot of each. */
async function lookAt(name) {
  const problems = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of THEMES) {
      await page.emulateMedia({ colorScheme: theme });
      await page.waitForTimeout(150);
      problems.push(...await screenProblems(page, watcher, { where: `${name} at ${size.width}x${size.height}, ${theme}` }));
      await page.screenshot({ path: join(SHOTS, `${name}-${size.width}x${size.height}-${theme}.png`) });
    }
  }
  await page.setViewportSize(SIZES[0]);
  await page.emulateMedia({ colorScheme: "light" });
  assert.deepEqual(problems, []);
}

const status = () => page.locator(".ripper-status").innerText();
const progressOf = async () => Number(await page.getByRole("progressbar", { name: "Rip progress" }).getAttribute("aria-valuenow"));

before(async () => {
  rmSync(SHOTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
  for (const name of ["musicbrainz", "cover_art", "ctdb"]) fakes[name] = await startFakePeer(name);
  insertDisc();
  session = await startSignedIn({
    browser: { viewport: SIZES[0] },
    env: {
      ...folders.env,
      SONVELLA_MUSICBRAINZ_URL: `${fakes.musicbrainz.base}/ws/2`,
      SONVELLA_COVER_ART_URL: fakes.cover_art.base,
      SONVELLA_CTDB_URL: `${fakes.ctdb.base}/lookup2.php`,
      SONVELLA_DISC_IMAGE: discFile,
      SONVELLA_TEST_COMMANDS: "1",
      SONVELLA_SHELL_CALLS: shellCalls,
      SONVELLA_DIALOG_ANSWERS: JSON.stringify([chosenFolder]),
    },
  });
  ({ program, page } = session);
  fakes.kestle = session.fake;
  assert.equal(await call("save_settings", { settings: { ...(await call("get_settings")), ejectWhenDone: false, addToSonvella: false } }), null);
  watcher = watchPage(page);
});

after(async () => {
  await session?.stop();
  for (const name of ["musicbrainz", "cover_art", "ctdb"]) await fakes[name]?.stop();
  folders.remove();
});

test("a disc is looked up, its names edited and ripped to FLAC: the files test sound and carry the edited names", { timeout: 300_000 }, async () => {
  // MusicBrainz takes its time, so the page is seen reading the disc first.
  await fakes.musicbrainz.control("script", { method: "POST", body: [{ kind: "delay", ms: 6000 }] });
  await page.goto(`${program.origin}/rip`);
  await page.getByRole("heading", { name: "Reading the disc and looking up the album" }).waitFor({ timeout: 60_000 });
  assert.equal(await page.locator(".ripper-lights > span").count(), 3, "three lights step while it reads");
  await lookAt("loading");
  await page.getByRole("heading", { name: "Norðurljós", exact: true }).waitFor({ timeout: 60_000 });
  assert.equal(await page.title(), "Rip a CD · Sonvella");
  await page.locator(".ripper-cover:not(.is-empty)").waitFor();
  // The database knows this disc's layout (the rips of the fake's entries that fit it)...
  await page.getByText("Checked against 22 other rips of this CD, so most tracks need only one read").waitFor();
  await lookAt("album");

  await page.getByRole("button", { name: "Edit names" }).click();
  await page.getByLabel("Album title").fill("Northern Lights");
  await page.getByLabel("Title of track 1").fill("Cold Winter");
  await page.getByLabel("Title of track 3").fill("Sound / Silence");
  await lookAt("album-editing");
  await page.getByRole("radio", { name: "FLAC" }).check();
  await page.getByRole("button", { name: "Rip CD" }).click();
  await page.locator(".ripper-result").waitFor({ timeout: 240_000 });
  await lookAt("done");

  const files = filesUnder(ripFolder(), ".flac");
  assert.equal(files.length, 3, files.join("\n"));
  execFileSync("flac", ["-t", "-s", ...files]);
  assert.deepEqual(files.map((file) => tagOf(file, "TITLE")), ["Cold Winter", "Sólin \"Rís\"", "Sound / Silence"]);
  assert.deepEqual(files.map((file) => tagOf(file, "ALBUM")), ["Northern Lights", "Northern Lights", "Northern Lights"]);
  assert.match(await page.locator(".ripper-result").innerText(), /3 FLAC files, \d+ MB\./);

  // ...but none of them holds this audio: the result says so rather than that nobody ripped it.
  assert.match(await page.locator(".ripper-result").innerText(), /came out the same\. None of the 22 other rips of this CD matched it\./);

  await page.getByRole("button", { name: "Show in Files" }).click();
  await waitFor(() => recordedCalls().some((c) => c.call === "reveal" && c.path === files[0]), "the first file shown in the file manager");

  // The Format note: the format's own line, then what its group shares.
  const panel = page.getByRole("complementary", { name: "Ripper settings" });
  await panel.getByText("The smallest of the four. Plays almost everywhere, and in Sonvella. All four are bit-perfect copies of the CD.", { exact: true }).waitFor();
  await panel.getByRole("radio", { name: "MP3" }).check();
  await panel.getByText('Plays on everything: car stereos, old iPods, any phone. Lossy: a smaller copy that leaves out detail you may not hear. It goes in its own folder, the album\'s name with "(MP3)" after it, so it never mixes with your other rips.', { exact: true }).waitFor();
  await lookAt("format-note-mp3");
  await panel.getByRole("radio", { name: "FLAC" }).check();

});

const go = (to) => page.evaluate((address) => window.sonvellaRoutes.go(address), to);
// A reload reads the settings afresh; the page's routes are there again once it has started.
async function reloadPage() {
  await page.reload();
  await page.waitForFunction(() => window.sonvellaRoutes !== undefined);
}
const path = () => page.evaluate(() => location.pathname);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Takes the disc out and puts it in again (with `extra`), and waits for its album on the page. */
async function changeDisc(extra = {}, heading = "Norðurljós") {
  if ((await path()) !== "/rip") await go("/rip");
  removeDisc();
  await page.getByRole("heading", { name: "Insert a CD" }).or(page.getByRole("heading", { name: "Insert the next CD" })).or(page.getByRole("heading", { name: "No CD drive found" })).waitFor({ timeout: 60_000 });
  insertDisc(extra);
  try {
    await page.getByRole("heading", { name: heading, exact: true }).waitFor({ timeout: 60_000 });
  } catch (error) {
    await page.screenshot({ path: join(SHOTS, `failed-change-disc-${Date.now()}.png`) });
    throw error;
  }
}

const pickedTracks = () => page.locator(".ripper-tracks input[type=checkbox]").evaluateAll((boxes) => boxes.map((box) => box.checked));

test("Stop returns to the album with the same edits and picks; Skip keeps the first read of a track read again", { timeout: 300_000 }, async () => {
  await changeDisc({ sectorMicros: 1000 });
  await page.getByRole("button", { name: "Edit names" }).click();
  await page.getByLabel("Artist").fill("Ægir & Nora");
  await page.getByLabel("Title of track 2").fill("The Sun Rises");
  await page.getByLabel("Rip track 3").uncheck();
  await page.getByRole("button", { name: "Rip CD" }).click();
  await waitFor(async () => /^TRACK 01 READING/i.test(await status()), "the first track being read", 120_000);
  await lookAt("ripping");
  await page.getByRole("button", { name: "Stop" }).click();
  await page.getByRole("button", { name: "Rip CD" }).waitFor({ timeout: 60_000 });
  assert.equal(await page.getByLabel("Artist").inputValue(), "Ægir & Nora");
  assert.equal(await page.getByLabel("Title of track 2").inputValue(), "The Sun Rises");
  assert.deepEqual(await pickedTracks(), [true, true, false]);

  // Track 2 alone, on a drive where one of its sectors never reads the same way twice.
  insertDisc({ sectorMicros: 20, ...UNSETTLED });
  await page.getByLabel("Rip track 1").uncheck();
  await page.getByRole("button", { name: "Rip CD" }).click();
  const skip = page.getByRole("button", { name: "Skip" });
  await skip.waitFor({ timeout: 120_000 });
  await skip.click();
  await page.locator(".ripper-result").waitFor({ timeout: 120_000 });
  assert.equal(await page.locator(".ripper-result h3").innerText(), "Saved, but 1 track may have problems");
  assert.equal(await page.locator(".ripper-rip .ripper-tracks li").innerText().then((text) => /Not checked/.test(text)), true);
  await page.getByRole("button", { name: "Rip that track again" }).waitFor();
});

test("leaving /rip mid-rip: the rip goes on, and coming back shows its progress", { timeout: 300_000 }, async () => {
  await changeDisc({ sectorMicros: 300 });
  await page.getByRole("button", { name: "Rip CD" }).click();
  await waitFor(async () => (await progressOf()) > 0, "some progress", 120_000);
  const before = await progressOf();
  await go("/library");
  await page.locator(".ripper-host").waitFor({ state: "hidden" });
  await pause(4000);
  await go("/rip");
  const back = await progressOf();
  assert.ok(back > before, `progress went on while away: ${before}% then ${back}%`);
  await page.getByRole("button", { name: "Stop" }).click();
  await page.getByRole("button", { name: "Rip CD" }).waitFor({ timeout: 60_000 });
});

test("a page reloaded mid-rip follows the rip: its progress and Stop, then its end as any rip's", { timeout: 300_000 }, async () => {
  if ((await path()) !== "/rip") await page.goto(`${program.origin}/rip`);
  await changeDisc({ sectorMicros: 300 });
  await page.getByRole("button", { name: "Rip CD" }).click();
  const rows = page.locator(".ripper-rip .ripper-tracks li");
  // Reloaded once the first track is read and the second is being read.
  await waitFor(async () => /Reading \d/.test(await rows.nth(1).innerText()), "the second track being read", 120_000);
  const shown = await progressOf();
  assert.doesNotMatch(await rows.nth(0).innerText(), /Waiting/);
  await reloadPage();
  await page.getByRole("button", { name: "Stop" }).waitFor({ timeout: 30_000 });
  assert.equal(await page.getByRole("heading", { name: "Norðurljós", exact: true }).isVisible(), true);
  assert.equal(await rows.count(), 3);
  // The screen comes back as it was: the track read stays read and the bar doesn't go back.
  assert.doesNotMatch(await rows.nth(0).innerText(), /Waiting/, "the track read before the reload");
  const before = await progressOf();
  assert.ok(before >= shown, `the bar went back from ${shown}% to ${before}% over the reload`);
  await waitFor(async () => (await progressOf()) > before, "progress going on after the reload", 120_000);
  const result = page.locator(".ripper-result");
  await result.waitFor({ timeout: 240_000 });
  assert.match(await result.locator("h3").innerText(), /^Saved/);
  // The result's heading starts at the card's padding, as the other cards' do, not a line lower.
  const gap = await result.evaluate((card) => card.querySelector("h3").getBoundingClientRect().top - card.getBoundingClientRect().top - parseFloat(getComputedStyle(card).paddingTop) - parseFloat(getComputedStyle(card).borderTopWidth));
  assert.ok(gap < 2, `the result's heading starts ${gap}px below the card's padding`);
  assert.equal(await rows.count(), 3, "the result sits over the album's tracks, not an empty screen");
  watcher.take(); // the reloaded page asked the drive, and was told a CD is being ripped
});

test("a reload on another page mid-rip: the rip's upload is made at its end, and /rip shows that end", { timeout: 300_000 }, async () => {
  const tracks = [{ id: "away1", title: "Away Song", artist: "Wren", album: "Away Album", albumId: "away", suffix: "flac", duration: 200, trackNo: 1 }];
  await fakes.kestle.control("catalog", { method: "POST", body: { albums: [{ id: "away", name: "Away Album", artist: "Wren", year: 2020, hasArt: false, tracks }] } });
  if ((await path()) !== "/rip") await page.goto(`${program.origin}/rip`);
  await changeDisc({ sectorMicros: 200 });
  assert.equal(await call("save_settings", { settings: { ...(await call("get_settings")), addToSonvella: true } }), null);
  const uploads = async () => (await fakes.kestle.control("log")).filter((entry) => entry.method === "POST" && entry.path === "/api/uploads");
  const uploadsBefore = (await uploads()).length;
  try {
    await page.getByRole("button", { name: "Rip CD" }).click();
    await waitFor(async () => (await progressOf()) > 0, "some progress", 120_000);
    await go("/albums/away");
    await page.getByText("Away Song").waitFor();
    await reloadPage();
    await page.getByText("Away Song").waitFor();
    // Nobody opens /rip: the program starts the upload at the rip's end all the same.
    await waitFor(async () => (await uploads()).length > uploadsBefore, "the rip's upload reaching the service", 240_000);
    assert.equal(await path(), "/albums/away");
    await go("/rip");
    const result = page.locator(".ripper-result");
    await result.waitFor({ timeout: 30_000 });
    assert.match(await result.locator("h3").innerText(), /^Saved/);
    assert.equal(await page.getByRole("button", { name: "Stop" }).count(), 0);
    watcher.take(); // the reloaded page asked the drive, and was told a CD is being ripped
  } finally {
    assert.equal(await call("save_settings", { settings: { ...(await call("get_settings")), addToSonvella: false } }), null);
  }
});

// Holds back the page's code (its scripts and their chunks) until the answer is called: a reload
// then sits between the page that went and the one to come, as it does for a while on a busy machine.
async function holdScripts() {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const scripts = /\.m?js(\?|$)/;
  const hold = async (route) => {
    await held;
    await route.continue().catch(() => undefined);
  };
  await page.route(scripts, hold);
  return async () => {
    release();
    await page.unroute(scripts, hold);
  };
}

/** Reloads the page with its scripts held until `during` has run, then waits for it to start. */
async function reloadHeld(during) {
  const release = await holdScripts();
  try {
    await page.reload({ waitUntil: "commit" });
    await during();
  } finally {
    await release();
  }
  await page.waitForFunction(() => window.sonvellaRoutes !== undefined, null, { timeout: 60_000 });
}

/** The program's event stream, read with the browser's session cookie while the page itself is held. */
async function programEvents() {
  const jar = join(folders.root, "browser-cookies.txt");
  const lines = (await page.context().cookies(program.origin)).map((cookie) =>
    [`${cookie.httpOnly ? "#HttpOnly_" : ""}${cookie.domain}`, "FALSE", cookie.path, cookie.secure ? "TRUE" : "FALSE", "0", cookie.name, cookie.value].join("\t"));
  writeFileSync(jar, `${lines.join("\n")}\n`);
  return eventStream({ ...program, jar });
}

const OUTCOME_WORDS = /Verified|Read cleanly|Not checked|May have problems/;
const rowTexts = () => page.locator(".ripper-rip .ripper-tracks li").allInnerTexts();

// The files the fake Kestle was asked to take, by the name each upload gave (one entry per upload).
async function uploadedNames() {
  const log = await fakes.kestle.control("log");
  return log
    .filter((entry) => entry.method === "POST" && entry.path === "/api/uploads")
    .map((entry) => {
      const metadata = entry.headers.find(([name]) => name.toLowerCase() === "upload-metadata")?.[1] ?? "";
      const pair = metadata.split(",").map((part) => part.trim().split(" ")).find(([key]) => key === "filename");
      return pair ? Buffer.from(pair[1], "base64").toString("utf8") : metadata;
    });
}

test("a rip that ends while a reload holds the page's code back shows its result, and goes up once whatever the reloads and tabs", { timeout: 300_000 }, async () => {
  if ((await path()) !== "/rip") await page.goto(`${program.origin}/rip`);
  await changeDisc({ sectorMicros: 150 });
  assert.equal(await call("save_settings", { settings: { ...(await call("get_settings")), addToSonvella: true } }), null);
  const before = (await uploadedNames()).length;
  const stream = await programEvents();
  try {
    await page.getByRole("button", { name: "Rip CD" }).click();
    await waitFor(async () => (await progressOf()) > 0, "some progress", 120_000);
    let ended;
    await reloadHeld(async () => {
      ended = await stream.next((event) => event.event === "rip-finished", 240_000);
    });
    assert.equal(ended.payload.type, "done");
    const result = page.locator(".ripper-result");
    await result.waitFor({ timeout: 30_000 });
    assert.match(await result.locator("h3").innerText(), /^(Saved|Perfect)/);
    assert.equal(await page.getByRole("button", { name: "Stop" }).count(), 0);
    const rows = await rowTexts();
    assert.equal(rows.length, 3);
    for (const row of rows) assert.match(row, OUTCOME_WORDS);
    await page.getByText(/^Added to your Kestle/).waitFor({ timeout: 120_000 });
    await lookAt("result-after-held-reload");

    // Another reload and a second tab show the same end and send nothing more.
    await reloadPage();
    await result.waitFor({ timeout: 30_000 });
    await page.getByText(/^Added to your Kestle/).waitFor({ timeout: 30_000 });
    const second = await page.context().newPage();
    try {
      await second.goto(`${program.origin}/rip`);
      await second.locator(".ripper-result").waitFor({ timeout: 30_000 });
      await second.getByText(/^Added to your Kestle/).waitFor({ timeout: 30_000 });
    } finally {
      await second.close();
    }
    const ripped = ended.payload.report.tracks.map((track) => track.file.split("/").pop()).sort();
    assert.deepEqual((await uploadedNames()).slice(before).sort(), ripped, "each ripped file went up once");
  } finally {
    stream.close();
    assert.equal(await call("save_settings", { settings: { ...(await call("get_settings")), addToSonvella: false } }), null);
  }
});

test("a track's end that comes while a reload holds the page's code back still shows on its row", { timeout: 300_000 }, async () => {
  if ((await path()) !== "/rip") await page.goto(`${program.origin}/rip`);
  // Track 2 never reads the same way twice, so the rip is still on it when the page comes back.
  await changeDisc({ sectorMicros: 100, ...UNSETTLED });
  const stream = await programEvents();
  try {
    await page.getByRole("button", { name: "Rip CD" }).click();
    await waitFor(async () => (await progressOf()) > 0, "some progress", 120_000);
    await reloadHeld(async () => {
      await stream.next((event) => event.event === "rip" && event.payload.type === "trackDone" && event.payload.track.number === 1, 240_000);
    });
    const rows = page.locator(".ripper-rip .ripper-tracks li");
    await rows.first().waitFor({ timeout: 30_000 });
    assert.match(await rows.nth(0).innerText(), OUTCOME_WORDS, "the track that ended while the page was away");
    const skip = page.getByRole("button", { name: "Skip" });
    await skip.waitFor({ timeout: 120_000 });
    await skip.click();
    await page.locator(".ripper-result").waitFor({ timeout: 240_000 });
    for (const row of await rowTexts()) {
      assert.match(row, OUTCOME_WORDS);
      assert.doesNotMatch(row, /Reading|Fixing|Saving/);
    }
    assert.equal(await skip.count(), 0, "no Skip under the result");
  } finally {
    stream.close();
  }
});

test("a disc taken out or put in while another page shows leaves that page's scroll where it was", { timeout: 120_000 }, async () => {
  const tracks = Array.from({ length: 60 }, (_, i) => ({ id: `tall${i + 1}`, title: `Long Song ${i + 1}`, artist: "Wren", album: "Tall Album", albumId: "tall", suffix: "flac", duration: 200, trackNo: i + 1 }));
  await fakes.kestle.control("catalog", { method: "POST", body: { albums: [{ id: "tall", name: "Tall Album", artist: "Wren", year: 2020, hasArt: false, tracks }] } });
  if ((await path()) !== "/rip") await page.goto(`${program.origin}/rip`);
  await changeDisc();
  await go("/albums/tall");
  await page.getByText("Long Song 60").waitFor();
  await page.evaluate(() => window.scrollTo(0, 900));
  const scrolled = await page.evaluate(() => window.scrollY);
  assert.ok(scrolled > 500, `the album page scrolls: ${scrolled}`);
  removeDisc();
  // The ripper goes on hidden behind the album page: its headings are there, only not shown.
  const hiddenHeading = (name) => page.locator(".ripper-host").getByRole("heading", { name, exact: true, includeHidden: true });
  await hiddenHeading("Insert a CD").or(hiddenHeading("Insert the next CD")).or(hiddenHeading("No CD drive found")).waitFor({ state: "attached", timeout: 30_000 });
  assert.equal(await page.evaluate(() => window.scrollY), scrolled);
  insertDisc();
  await hiddenHeading("Norðurljós").waitFor({ state: "attached", timeout: 60_000 });
  assert.equal(await page.evaluate(() => window.scrollY), scrolled);
  await go("/rip");
});

test("ripping as soon as a CD goes in starts for an exact match, not for a close one", { timeout: 300_000 }, async () => {
  await page.getByRole("switch", { name: /Start ripping as soon as a CD goes in/ }).check();
  await waitFor(() => readSettings().ripOnInsert === true, "ripOnInsert saved");
  await changeDisc();
  await page.locator(".ripper-result").waitFor({ timeout: 240_000 });

  // The lookup answers only the release that matches by track lengths.
  const lookup = (await fakes.musicbrainz.control("log")).filter((entry) => entry.path.startsWith("/ws/2/discid/")).at(-1);
  const answer = await (await fetch(`${fakes.musicbrainz.base}${lookup.path}?${lookup.query}`, {
    headers: { "User-Agent": lookup.headers.find(([name]) => name.toLowerCase() === "user-agent")[1] },
  })).json();
  const id = lookup.path.split("/").pop();
  const close = answer.releases.filter((release) => !release.media.some((medium) => medium.discs?.some((disc) => disc.id === id)));
  assert.ok(close.length > 0);
  await pause(1200);
  await fakes.musicbrainz.control("script", { method: "POST", body: [{ status: 200, body: JSON.stringify({ ...answer, releases: close }) }] });
  await changeDisc({}, close[0].title);
  await page.getByText("A close match by track lengths", { exact: false }).waitFor();
  await pause(3000);
  assert.equal(await page.getByRole("button", { name: "Rip CD" }).isVisible(), true);
  assert.match(await status(), /^3 TRACKS\s+8:20$/i);
  await page.getByRole("switch", { name: /Start ripping as soon as a CD goes in/ }).uncheck();
  await waitFor(() => readSettings().ripOnInsert === false, "ripOnInsert off");
});

test("format, then quality, changed within 100 ms: settings.json keeps both", { timeout: 60_000 }, async () => {
  // Both changes from inside the page, one right after the other, so that they are surely within
  // 100 ms of each other: the quality's list shows once MP3 is chosen.
  const radio = await page.getByRole("radio", { name: "MP3" }).elementHandle();
  const { chosen, gap } = await radio.evaluate(async (mp3) => {
    const start = performance.now();
    mp3.click();
    let select;
    while (!(select = document.querySelector('select[aria-label="MP3 quality"]'))) await new Promise((resolve) => setTimeout(resolve, 0));
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, select.options[2].value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
    return { chosen: select.options[2].value, gap: performance.now() - start };
  });
  assert.ok(gap < 100, `the two changes ${gap.toFixed(0)} ms apart`);
  await waitFor(() => {
    const saved = JSON.parse(execFileSync("jq", ["-c", "{format, mp3: .quality.mp3}", settingsFile()], { encoding: "utf8" }));
    return saved.format === "mp3" && saved.mp3 === chosen;
  }, "both changes on disk", 10_000);
  await lookAt("settings-mp3");
  await page.getByRole("radio", { name: "FLAC" }).check();
  await waitFor(() => readSettings().format === "flac", "FLAC again");
});

test("the settings panel opened by Change under Saving as stays open after a reload, as from the header", { timeout: 120_000 }, async () => {
  if ((await path()) !== "/rip") await page.goto(`${program.origin}/rip`);
  await changeDisc();
  const panel = page.getByRole("complementary", { name: "Ripper settings" });
  if (await panel.isVisible()) await page.getByRole("button", { name: "Close settings" }).click();
  await panel.waitFor({ state: "detached" });
  await reloadPage();
  await page.getByRole("heading", { name: "Norðurljós", exact: true }).waitFor({ timeout: 60_000 });
  assert.equal(await panel.count(), 0, "closed stays closed");
  await page.locator(".ripper-album").getByRole("button", { name: "Change", exact: true }).click();
  await panel.waitFor();
  await reloadPage();
  await page.getByRole("heading", { name: "Norðurljós", exact: true }).waitFor({ timeout: 60_000 });
  await panel.waitFor();
});

test("the better-copies box after a rip went online shows on /rip only", { timeout: 60_000 }, async () => {
  const offer = {
    albumId: "alb-1", title: "Norðurljós", artist: "Ægir Þórsson", from: "MP3", to: "FLAC",
    pairs: [{ keep: { id: "kt1", title: "Kaldur Vetur", format: "FLAC" }, drop: { id: "old1", format: "MP3", size: 8_000_000 } }],
  };
  await fakes.kestle.control("better-copies", { method: "POST", body: { albums: [offer] } });
  assert.equal(await call("test_emit", { event: "upload-finished", payload: { type: "done", added: 3, skipped: 0, rejected: [], trackIds: ["kt1", "kt2", "kt3"] } }), null);
  const box = page.locator(".ripper-better-copies");
  await box.getByRole("heading", { name: "A better copy of a song you had" }).waitFor();
  await lookAt("better-copies");
  await go("/library");
  await box.waitFor({ state: "hidden" });
  await go("/rip");
  await box.waitFor();
});

test("with AutoPlay on, an arriving disc opens /rip once", { timeout: 120_000 }, async () => {
  removeDisc();
  await go("/library");
  assert.equal(await call("set_cd_autoplay", { on: true }), null);
  assert.equal(await call("cd_autoplay"), true);
  await pause(2500);
  assert.equal(await path(), "/library");
  insertDisc();
  await waitFor(async () => (await path()) === "/rip", "the page to open /rip", 10_000);
  await go("/library");
  await pause(5000);
  assert.equal(await path(), "/library", "the disc staying in doesn't bring the page back");
  assert.equal(await call("set_cd_autoplay", { on: false }), null);

  // Off and never offered: the page asks. Not now keeps it off and doesn't ask again.
  assert.equal(await call("save_settings", { settings: { ...(await call("get_settings")), autoplayOffered: false } }), null);
  await reloadPage();
  await go("/rip");
  const banner = page.locator(".ripper-notice", { hasText: "Open Sonvella when you put in a CD?" });
  await banner.waitFor({ timeout: 60_000 });
  await lookAt("autoplay-banner");
  await banner.getByRole("button", { name: "Not now" }).click();
  await banner.waitFor({ state: "detached" });
  await waitFor(() => readSettings().autoplayOffered === true, "the offer saved as made");
  assert.equal(await call("cd_autoplay"), false);
  // Yes turns it on, and the panel's switch shows it, its note first saying where it applies.
  assert.equal(await call("save_settings", { settings: { ...(await call("get_settings")), autoplayOffered: false } }), null);
  await reloadPage();
  await go("/rip");
  await banner.getByRole("button", { name: "Yes" }).click();
  await banner.waitFor({ state: "detached" });
  assert.equal(await call("cd_autoplay"), true);
  const autoplay = page.getByRole("switch", { name: /^Open Sonvella when a CD goes in/ });
  assert.equal(await autoplay.isChecked(), true);
  assert.match(await page.locator(".ripper-switch", { has: autoplay }).innerText(), /Open Sonvella when a CD goes in\s*On this page\. Your desktop opens Sonvella for audio CDs\./);
  // The switch follows the desktop's answer, so it turns once the change is made: a click, then a wait.
  await autoplay.click();
  await waitFor(async () => (await call("cd_autoplay")) === false && !(await autoplay.isChecked()), "AutoPlay off from the switch");
});

// Through the page's own bridge, as the main window calls: the answer, or {error} with the text.
const invokeAsPage = (name, args) =>
  page.evaluate(async ({ name, args }) => {
    try {
      return { answer: await window.__SONVELLA__.invoke(name, args) };
    } catch (error) {
      return { error };
    }
  }, { name, args });

test("the drive popover, Change, Open and Add it to MusicBrainz ask the desktop for what they say; calls outside the grants are refused", { timeout: 180_000 }, async () => {
  await changeDisc();
  const drive = page.locator(".ripper-drive > button");
  await drive.click();
  const popover = page.getByRole("dialog", { name: "CD drive" });
  for (const label of ["Model", "Last speed", "Offset"]) await popover.getByText(label, { exact: true }).waitFor();
  assert.match(await popover.innerText(), /Found by itself once two CDs agree|samples, from other rips/);
  await lookAt("drive-popover");
  await page.keyboard.press("Escape");
  await popover.waitFor({ state: "hidden" });

  // The chooser answers a folder (the scripted answer); the settings keep it and Open opens it.
  mkdirSync(chosenFolder, { recursive: true });
  const panel = page.getByRole("complementary", { name: "Ripper settings" });
  await panel.getByRole("button", { name: "Change" }).click();
  await waitFor(() => readSettings().folder === chosenFolder, "the chosen folder saved");
  await panel.getByText(chosenFolder).waitFor();
  await panel.getByRole("button", { name: "Open" }).click();
  await waitFor(() => recordedCalls().some((c) => c.call === "open_path" && c.path === chosenFolder), "the folder opened");
  // The chooser answers nothing more: cancelling keeps the folder.
  await panel.getByRole("button", { name: "Change" }).click();
  await pause(500);
  assert.equal(readSettings().folder, chosenFolder);

  // A disc MusicBrainz doesn't know: the page offers to add it there, in the browser.
  await fakes.musicbrainz.control("script", { method: "POST", body: [{ status: 404, body: JSON.stringify({ error: "Not Found" }) }] });
  // Scrolled down the album, the page comes back to its top when the screen changes.
  await page.setViewportSize({ width: 1024, height: 600 });
  await page.evaluate(() => document.scrollingElement.scrollTo({ top: 300 }));
  assert.ok(await page.evaluate(() => document.scrollingElement.scrollTop) > 0, "the album's screen scrolls");
  removeDisc();
  await page.getByRole("heading", { name: /^Insert|^No CD drive found$/ }).waitFor({ timeout: 60_000 });
  await waitFor(() => page.evaluate(() => document.scrollingElement.scrollTop === 0), "the page at its top");
  await page.setViewportSize(SIZES[0]);
  insertDisc();
  const add = page.getByRole("button", { name: "Add it to MusicBrainz" });
  await add.waitFor({ timeout: 60_000 });
  // The names to type say what they are for.
  for (const name of ["Album title", "Artist", "Year", "Genre"])
    assert.equal(await page.locator(".ripper-album-names").getByLabel(name, { exact: true }).getAttribute("placeholder"), name);
  await lookAt("unknown-disc");
  const discId = await call("load_disc", { driveId: (await call("drives"))[0].id }).then((disc) => disc.discId);
  await add.click();
  await waitFor(() => recordedCalls().some((c) => c.call === "open_url" && c.url === `https://musicbrainz.org/cdtoc/attach?id=${encodeURIComponent(discId)}`), "the attach page opened");

  // One refusal per scope, and a call not from the main window; each in the shell's words, as a 403.
  const refusals = [
    ["plugin:opener|open_url", { url: "file:///etc/passwd" }, /^plugin:opener\|open_url isn't allowed for that address/],
    ["plugin:opener|open_url", { url: "javascript:alert(1)" }, /^plugin:opener\|open_url isn't allowed for that address/],
    ["plugin:dialog|save", {}, /^plugin:dialog\|save isn't allowed: Sonvella's page can't call it$/],
    ["plugin:window|set_size", { value: { width: 10, height: 10 } }, /^plugin:window\|set_size isn't allowed/],
    ["plugin:updater|check", {}, /^plugin:updater\|check isn't allowed/],
  ];
  for (const [name, args, text] of refusals) {
    const { error } = await invokeAsPage(name, args);
    assert.match(String(error), text, name);
  }
  const { status: refusedStatus, body } = await invokeInPage(page, "plugin:app|version");
  assert.equal(refusedStatus, 403);
  assert.match(body, /only Sonvella's main window may call it/);
  assert.deepEqual(await invokeAsPage("plugin:app|version"), { answer: "0.4.74" });
  // Without a window, full screen fails in words, and the call is on record.
  assert.match(String((await invokeAsPage("plugin:window|set_fullscreen", { value: true })).error), /no window/);
  assert.deepEqual(await invokeAsPage("plugin:window|is_fullscreen"), { answer: false });
  assert.ok(recordedCalls().some((c) => c.call === "set_fullscreen" && c.value === true));
  // A refused opener call leaves nothing on record.
  assert.ok(!recordedCalls().some((c) => String(c.url ?? "").startsWith("file:")));
});

// Last: the image drive's tray stays open for the rest of the program's run once ejected.
test("ejected after a rip, the disc leaves the card of what was ripped: its title, ticked", { timeout: 300_000 }, async () => {
  watcher.take(); // the refusals the test before asked for
  await changeDisc();
  await page.getByLabel("Rip track 1").uncheck();
  await page.getByLabel("Rip track 2").uncheck();
  await page.getByRole("button", { name: "Rip CD" }).click();
  const result = page.locator(".ripper-result");
  await result.waitFor({ timeout: 240_000 });
  await result.getByRole("button", { name: "Eject" }).click();
  await page.getByRole("heading", { name: "Insert the next CD" }).waitFor({ timeout: 60_000 });
  const card = page.locator(".ripper-last");
  assert.match(await card.innerText(), /^Saved\s+Norðurljós\s+Saved, 1 FLAC file\. The CD is out\.\s+Show$/);
  assert.equal(await card.locator("svg.ripper-last-check").count(), 1);
  await lookAt("next-cd");
});
