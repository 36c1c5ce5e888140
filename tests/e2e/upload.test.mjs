// The Upload page in headless Chromium against the real program and the fake Kestle service (run
// under tests/shell/run_with_keyring.sh): a picked folder reviewed and filled in from a near-certain
// MusicBrainz match, then uploaded by the page with tus through the local origin; an album's details
// found and edited before it goes up; the same folder again; an upload resumed after a reload; a
// full Kestle, a server that keeps failing, and the largest tags the page may send.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomFillSync } from "node:crypto";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { layoutProblems } from "./page_checks.mjs";
import { writeFlacFiles } from "./local_library.mjs";
import { keptFolders, python } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 180_000 };
const MiB = 1 << 20;
const folders = keptFolders("sonvella-upload-e2e-");
const album = join(folders.root, "picked", "Nell - Harbor Lights");
const bigAlbum = join(folders.root, "picked", "Nell - Long Player");
const smallAlbum = join(folders.root, "picked", "Nell - Deep Water");
const tidalAlbum = join(folders.root, "picked", "Nell - Tidal");
const zipped = join(folders.root, "zipped", "Live at Sea");
const zipFile = join(folders.root, "Live at Sea.zip");
// A near-certain MusicBrainz match of the album, with its own album title and track titles.
const RELEASE = {
  releaseMbid: "mb-harbor", releaseGroupMbid: "rg-harbor", title: "Harbor Lights (Deluxe)", artist: "Nell", year: 2011, score: 0.9,
  hasCover: false, tracks: Array.from({ length: 10 }, (_, i) => ({ disc: 1, number: i + 1, title: `Harbor Song ${i + 1}`, durationSec: null })),
};
const SONGS = Array.from({ length: 10 }, (_, i) => ({
  file: `${String(i + 1).padStart(2, "0")} Song ${i + 1}.flac`, title: `Song ${i + 1}`, album: "Harbor Lights", artist: "Nell", track: i + 1,
}));
let session;
let fake;
let program;
let page;

before(async () => {
  mkdirSync(album, { recursive: true });
  writeFlacFiles(album, SONGS);
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=0x2a6f97:s=96x96", "-frames:v", "1", join(album, "cover.jpg")]);
  writeFileSync(join(album, "album.cue"), 'FILE "01 Song 1.flac" WAVE\n');
  mkdirSync(bigAlbum, { recursive: true });
  writeFileSync(join(bigAlbum, "01 Long Song.wav"), noiseWav(12 * MiB));
  mkdirSync(smallAlbum, { recursive: true });
  writeFlacFiles(smallAlbum, [{ file: "01 Undertow.flac", title: "Undertow", album: "Deep Water", artist: "Nell", track: 1 }]);
  mkdirSync(tidalAlbum, { recursive: true });
  writeFlacFiles(tidalAlbum, [
    { file: "01 Ebb.flac", title: "Ebb", album: "Tidal", artist: "Nell", track: 1 },
    { file: "02 Flow.flac", title: "Flow", album: "Tidal", artist: "Nell", track: 2 },
  ]);
  mkdirSync(zipped, { recursive: true });
  writeFlacFiles(zipped, [
    { file: "CD1/01 Wave.flac", title: "Wave", album: "Live at Sea", artist: "Nell", track: 1, disc: 1 },
    { file: "CD2/01 Tide.flac", title: "Tide", album: "Live at Sea", artist: "Nell", track: 1, disc: 2 },
  ]);
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=0x97482a:s=96x96", "-frames:v", "1", join(zipped, "cover.jpg")]);
  writeFileSync(join(zipped, "notes.txt"), "Recorded live.\n");
  // One entry deflated, the others stored: both ways of reading an entry are used.
  execFileSync(python, ["-c", [
    "import sys, zipfile",
    "with zipfile.ZipFile(sys.argv[1], 'w') as z:",
    "    for name in sys.argv[3:]:",
    "        z.write(sys.argv[2] + '/' + name, 'Live at Sea/' + name, zipfile.ZIP_DEFLATED if name.startswith('CD1') else zipfile.ZIP_STORED)",
  ].join("\n"), zipFile, zipped, "CD1/01 Wave.flac", "CD2/01 Tide.flac", "cover.jpg", "notes.txt"]);
  session = await startSignedIn({ env: folders.env, browser: { viewport: { width: 1280, height: 800 } } });
  ({ fake, program, page } = session);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

// A WAV file of `bytes` of noise: larger than one 8 MiB chunk, and unlike any other file.
function noiseWav(bytes) {
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(bytes - 8, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(bytes - 44, 40);
  return Buffer.concat([header, randomFillSync(Buffer.alloc(bytes - 44))]);
}

const requestsOf = (log, method, prefix) => log.filter((entry) => entry.method === method && entry.path.startsWith(prefix));
const metadataOf = (entry) => Object.fromEntries(entry.headers.find(([name]) => name.toLowerCase() === "upload-metadata")[1]
  .split(",").map((pair) => pair.split(" ")).map(([key, value]) => [key, Buffer.from(value, "base64").toString("utf8")]));

async function pickFolder(folder = album, { open = true } = {}) {
  if (open) await page.goto(`${program.origin}/upload`);
  await page.getByText("Drop folders, files or .zip").waitFor();
  await page.getByLabel("Choose a folder").setInputFiles(folder);
  await page.getByRole("heading", { name: "Ready to upload" }).waitFor();
}

const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "artifacts");

// The screen as it is now at both sizes, light and dark: nothing overlaps or spills, and a
// screenshot of each goes to artifacts/ to be looked at. With a dialog open everything behind it
// is covered on purpose, so only the screenshot is taken.
async function screens(name) {
  const problems = [];
  const withDialog = (await page.getByRole("dialog").count()) > 0;
  for (const size of [{ width: 1280, height: 800 }, { width: 1024, height: 700 }]) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      if (!withDialog) problems.push(...(await layoutProblems(page)).map((problem) => `${size.width}x${size.height} ${theme}: ${problem}`));
      await page.screenshot({ path: join(SHOTS, `${name}-${size.width}x${size.height}-${theme}.png`), fullPage: !withDialog });
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: "light" });
  assert.deepEqual(problems, []);
}

// An album of the page's albums section, opened: its files with their status.
async function openAlbum(title) {
  await page.locator(".upload-album-card").filter({ hasText: title }).click();
  return page.getByRole("dialog", { name: title });
}
const fileRow = (dialog, name) => dialog.locator(".upload-files li").filter({ hasText: name });

test("a picked folder is reviewed, then its music and folder art go up three at a time, the rest stays", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("uploads/open", { method: "POST" });
  await fake.control("find-candidates", { method: "POST", body: { candidates: [RELEASE] } });
  await pickFolder();
  // The 0.9 candidate fills the card by itself: details are filled in unless the user keeps tags.
  const card = page.locator(".upload-card");
  await card.getByText("Filled in from MusicBrainz").waitFor();
  await card.getByText("On MusicBrainz: Harbor Lights (Deluxe) · Nell · 2011").waitFor();
  assert.equal(await card.locator(".upload-card-title").textContent(), "Harbor Lights (Deluxe)");
  await page.getByText("1 found on MusicBrainz").waitFor();
  await page.getByText("Your changes to 1 album are written into the files as they upload.").waitFor();
  const bytes = await page.locator(".upload-review-line").textContent();
  assert.match(bytes, /^1 album · 10 tracks · \d+(\.\d)? KB$/);
  await page.getByText("1 other file will stay on your computer: only music and folder art (cover.jpg, folder.jpg) are uploaded.").waitFor();
  await screens("upload-review");

  // The first chunk is held until the list shows the album under "Uploading".
  await fake.control("faults", { method: "POST", body: { method: "PATCH", prefix: "/api/uploads/", actions: [{ hold: "first chunk" }] } });
  await page.getByRole("button", { name: "Upload 10 tracks" }).click();
  const filters = page.getByRole("group", { name: "Show" });
  await filters.getByRole("button", { name: "Uploading 1" }).click();
  await page.locator(".upload-album-title").getByText("Harbor Lights (Deluxe)", { exact: true }).waitFor();
  await fake.control("release", { method: "POST", body: { name: "first chunk" } });
  await page.locator(".upload-summary").getByText("Finished 11 files, 10 added, 1 folder art, 1 other file skipped").waitFor({ timeout: 60_000 });
  // The filter emptied because its upload ended: the list says where the album went.
  await page.getByText("Finished: the albums that were uploading are under Done.").waitFor();
  await page.getByRole("button", { name: "Show Done" }).click();
  assert.equal(await filters.getByRole("button", { name: "Done 1" }).getAttribute("aria-pressed"), "true");
  await page.locator(".upload-album-title").getByText("Harbor Lights (Deluxe)", { exact: true }).waitFor();
  // The album's card shows the cover its folder brought.
  const cover = page.locator(".upload-album-card").filter({ hasText: "Harbor Lights (Deluxe)" }).locator(".upload-album-cover img");
  assert.ok((await cover.getAttribute("src")).startsWith("blob:"));
  await page.waitForFunction((image) => image.complete && image.naturalWidth === 96, await cover.elementHandle());
  await screens("upload-done");

  const log = await fake.control("log");
  const checks = requestsOf(log, "POST", "/api/library/check").map((entry) => JSON.parse(entry.body).files.length);
  assert.ok(checks.length > 0 && checks.every((count) => count <= 200), String(checks));
  assert.equal(checks.reduce((a, b) => a + b, 0), 10);
  const creations = requestsOf(log, "POST", "/api/uploads").map(metadataOf);
  assert.deepEqual(creations.map((metadata) => metadata.relativePath).sort(),
    [...SONGS.map((song) => `Nell - Harbor Lights/${song.file}`), "Nell - Harbor Lights/cover.jpg"].sort());
  for (const metadata of creations) {
    assert.equal(metadata.filename, metadata.relativePath.split("/").pop());
    assert.equal(metadata.convert, "keep");
    if (metadata.filename === "cover.jpg") {
      assert.equal(metadata.tags, undefined);
      continue;
    }
    const tags = JSON.parse(metadata.tags);
    const number = Number(metadata.filename.slice(0, 2));
    assert.deepEqual(tags, {
      album: "Harbor Lights (Deluxe)", albumArtist: "Nell", year: 2011, release: "mb-harbor",
      title: `Harbor Song ${number}`, trackNo: number, discNo: 1,
    });
  }
  assert.ok(requestsOf(log, "PATCH", "/api/uploads/").every((entry) => entry.bodyLength <= 8 * MiB));
  // Each file's result came with its last chunk's answer: no upload was asked where it stood, and
  // the upload history was never polled.
  assert.deepEqual(requestsOf(log, "HEAD", "/api/uploads/"), []);
  assert.deepEqual(log.filter((entry) => entry.method === "GET" && entry.path === "/api/library/uploads"), []);
  const open = await fake.control("uploads/open");
  assert.ok(open.most <= 3 && open.most >= 1, JSON.stringify(open));
  const uploads = await fake.control("uploads");
  for (const song of SONGS) {
    const upload = uploads.find((entry) => entry.metadata.relativePath.endsWith(`/${song.file}`));
    execFileSync("cmp", [upload.file, join(album, song.file)]);
  }
});

test("a picked zip is opened in the page: one album of its disc folders goes up from the zip's entries", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("find-candidates", { method: "POST", body: { candidates: null } });
  // The zip reader's code is held back, so the zip stays in reading: the main button waits for it.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const zipReader = (url) => /\/zip_scan-[^/]+\.js$/.test(url.pathname);
  await page.route(zipReader, async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(`${program.origin}/upload`);
  await page.getByLabel("Choose a .zip or files").setInputFiles(zipFile);
  await page.getByRole("heading", { name: "Ready to upload" }).waitFor();
  await page.getByText("Looking inside Live at Sea.zip").waitFor();
  const main = page.locator(".upload-bar .button.is-primary");
  assert.equal(await main.textContent(), "Reading zip");
  assert.equal(await main.isDisabled(), true);
  release();
  const card = page.locator(".upload-card");
  await card.getByText("from Live at Sea.zip").waitFor();
  await page.unroute(zipReader);
  await card.getByText("FLAC 16/44.1", { exact: true }).waitFor();
  assert.equal(await card.locator(".upload-card-title").textContent(), "Live at Sea");
  assert.match(await page.locator(".upload-review-line").textContent(), /^1 album · 2 tracks · \d+(\.\d)? KB$/);
  await page.getByText("1 other file will stay on your computer: only music and folder art (cover.jpg, folder.jpg) are uploaded.").waitFor();
  await page.getByText("1 not found", { exact: true }).waitFor();
  await screens("upload-zip-review");

  await page.getByRole("button", { name: "Upload 2 tracks" }).click();
  await page.locator(".upload-summary").getByText("Finished 3 files, 2 added, 1 folder art").waitFor({ timeout: 60_000 });
  await page.locator(".upload-zip").getByText("2 tracks added").waitFor();
  // The album's card shows the cover.jpg read out of the zip.
  const cover = page.locator(".upload-album-card").filter({ hasText: "Live at Sea" }).locator(".upload-album-cover img");
  assert.ok((await cover.getAttribute("src")).startsWith("blob:"));
  await page.waitForFunction((image) => image.complete && image.naturalWidth === 96, await cover.elementHandle());
  await screens("upload-zip-done");
  const uploads = (await fake.control("uploads")).filter((upload) => upload.metadata.relativePath.startsWith("Live at Sea/"));
  assert.deepEqual(uploads.map((upload) => upload.metadata.relativePath).sort(),
    ["Live at Sea/CD1/01 Wave.flac", "Live at Sea/CD2/01 Tide.flac", "Live at Sea/cover.jpg"]);
  for (const upload of uploads) execFileSync("cmp", [upload.file, join(zipped, upload.metadata.relativePath.slice("Live at Sea/".length))]);
  await page.getByRole("button", { name: "Clear list" }).click();

  // A shop's long zip name is cut short on its card, in a small window too: the album's lines keep
  // their room and nothing reaches past the window.
  const longName = "Live at Sea (Remastered Deluxe Edition with Bonus Tracks, Demos and Alternate Takes) [FLAC 16-44].zip";
  copyFileSync(zipFile, join(folders.root, longName));
  await page.getByLabel("Choose a .zip or files").setInputFiles(join(folders.root, longName));
  await card.getByText(`from ${longName}`).waitFor();
  await page.setViewportSize({ width: 700, height: 600 });
  assert.deepEqual(await layoutProblems(page), []);
  assert.ok((await card.locator(".upload-card-body").boundingBox()).width > 200);
  assert.equal(await card.getByRole("button", { name: `Remove ${longName}` }).getAttribute("title"), `Remove ${longName}`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator(".upload-bar").getByRole("button", { name: "Cancel" }).click();
});

test("Find details searches and tells what a release would set; Edit details changes names and numbers, and the files carry them up", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  const tracks = (first, second) => [{ disc: 1, number: 1, title: first, durationSec: null }, { disc: 1, number: 2, title: second, durationSec: null }];
  const weak = { releaseMbid: "mb-tidal-wave", title: "Tidal Wave", artist: "Other", year: 1990, score: 0.4, hasCover: false, tracks: tracks("Wave", "Crest") };
  const likely = {
    releaseMbid: "mb-tidal", releaseGroupMbid: "rg-tidal", title: "Tidal (Remastered)", artist: "Nell", year: 2015, score: 0.7, hasCover: true,
    tracks: tracks("Ebb Tide", "Flow Tide"),
  };
  await fake.control("find-candidates", { method: "POST", body: { candidates: [weak, likely] } });
  await pickFolder(tidalAlbum);
  await page.getByText("1 to check", { exact: true }).waitFor();

  // The finder lists the card's lookup, the first release open; a search asks again with the files' tracks.
  await page.getByRole("button", { name: "Find details" }).click();
  let dialog = page.getByRole("dialog", { name: "Find details" });
  await dialog.getByRole("heading", { name: "Best matches" }).waitFor();
  await dialog.getByText("Tidal Wave (yours: Tidal)").waitFor();
  assert.equal(await dialog.getByLabel("Search releases").inputValue(), "Nell - Tidal");
  await dialog.getByRole("button", { name: "Search", exact: true }).click();
  await dialog.getByRole("heading", { name: "Results for “Nell - Tidal”" }).waitFor();
  const [search] = requestsOf(await fake.control("log"), "POST", "/api/metadata/releases/find").map((entry) => JSON.parse(entry.body))
    .filter((body) => body.query !== undefined);
  assert.deepEqual({ query: search.query, titles: search.tracks.map((track) => track.title) }, { query: "Nell - Tidal", titles: ["Ebb", "Flow"] });
  await dialog.getByText("Tidal (Remastered)", { exact: true }).click();
  const sets = Object.fromEntries(await dialog.locator(".candidate.is-open .upload-sets dt").evaluateAll((terms) =>
    terms.map((term) => [term.textContent, term.nextElementSibling.textContent])));
  assert.deepEqual(sets, {
    Album: "Tidal (Remastered) (yours: Tidal)", "Album artist": "Nell (no change)", Year: "2015",
    Tracks: "Titles and numbers for 2 tracks from MusicBrainz", Cover: "From MusicBrainz, added once the album is in your Kestle",
    Genre: "From MusicBrainz when it has one",
  });
  await screens("upload-find-details");
  await dialog.locator(".candidate.is-open").getByRole("button", { name: "Use this" }).click();
  const card = page.locator(".upload-card");
  await card.getByText("On MusicBrainz: Tidal (Remastered) · Nell · 2015").waitFor();

  // Edit details: a value still from the release offers the file's; a bad year holds the dialog.
  await card.getByRole("button", { name: "Edit details" }).click();
  dialog = page.getByRole("dialog", { name: "Edit details" });
  assert.equal(await dialog.getByLabel("Album", { exact: true }).inputValue(), "Tidal (Remastered)");
  assert.equal(await dialog.getByLabel("Title of track 1").inputValue(), "Ebb Tide");
  await screens("upload-edit-details");
  await dialog.getByRole("button", { name: "Use your file's" }).first().click();
  assert.equal(await dialog.getByLabel("Album", { exact: true }).inputValue(), "Tidal");
  await dialog.getByLabel("Year").fill("19");
  await dialog.getByText("Use a year like 1978").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Done" }).isDisabled(), true);
  await dialog.getByLabel("Year").fill("2016");
  await dialog.getByRole("row").filter({ has: page.getByLabel("Title of track 2") }).getByRole("button", { name: "MusicBrainz" }).click();
  assert.equal(await dialog.getByLabel("Title of track 2").inputValue(), "Flow");
  await dialog.getByLabel("Artist of track 1").fill("Nell & the Sea");
  await dialog.getByLabel("Number of track 2").fill("7b");
  assert.equal(await dialog.getByLabel("Number of track 2").inputValue(), "7");
  await dialog.getByRole("button", { name: "Done" }).click();
  assert.equal(await card.locator(".upload-card-title").textContent(), "Tidal");
  await card.getByText("Edited", { exact: true }).waitFor();

  await page.getByRole("button", { name: "Upload 2 tracks" }).click();
  await page.getByText(/^Finished 2 files, 2 added/).waitFor({ timeout: 60_000 });
  const sent = Object.fromEntries(requestsOf(await fake.control("log"), "POST", "/api/uploads").map(metadataOf)
    .map((metadata) => [metadata.filename, JSON.parse(metadata.tags)]));
  assert.deepEqual(sent, {
    // The folder brings no cover: the release's goes with every file.
    "01 Ebb.flac": { year: 2016, release: "mb-tidal", title: "Ebb Tide", artist: "Nell & the Sea", discNo: 1, cover: { release: "mb-tidal", group: "rg-tidal" } },
    "02 Flow.flac": { year: 2016, release: "mb-tidal", trackNo: 7, discNo: 1, cover: { release: "mb-tidal", group: "rg-tidal" } },
  });
  await page.getByRole("button", { name: "Clear list" }).click();
  await fake.control("find-candidates", { method: "POST", body: { candidates: null } });
});

test("the same folder again uploads only its art, which the service files as folder art; with tags kept the match waits for the user", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("find-candidates", { method: "POST", body: { candidates: [RELEASE] } });
  await page.evaluate(() => window.sonvellaSettings.setItem("sonvella.upload.details", "keep"));
  await pickFolder();
  await page.locator(".upload-card").getByRole("button", { name: "Use this" }).waitFor();
  assert.equal(await page.getByText("Filled in from MusicBrainz").count(), 0);
  await page.getByRole("button", { name: "Upload 10 tracks" }).click();
  await page.getByText(/^Finished 11 files, 10 already there, 1 folder art/).waitFor({ timeout: 60_000 });
  // No tags go up with these files: the album's name is the one the service filed it under before.
  await page.locator(".upload-album-title").getByText("Harbor Lights (Deluxe)", { exact: true }).waitFor();
  const files = await openAlbum("Harbor Lights");
  assert.equal(await files.getByText("Already there", { exact: true }).count(), 10);
  await fileRow(files, "cover.jpg").getByText("Folder art", { exact: true }).waitFor();
  await files.getByRole("button", { name: "Close" }).click();
  // The songs are already in the library; the cover beside them still goes up, as a file like any other.
  const creations = requestsOf(await fake.control("log"), "POST", "/api/uploads").map(metadataOf);
  assert.deepEqual(creations.map((metadata) => metadata.relativePath), ["Nell - Harbor Lights/cover.jpg"]);
  await page.evaluate(() => window.sonvellaSettings.removeItem("sonvella.upload.details"));
  await fake.control("find-candidates", { method: "POST", body: { candidates: null } });
});

test("more than 100 uploaded albums: the list reaches the oldest with its art; a folder without art shows the release's cover; failed lookups can be asked again", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("uploads/history", { method: "POST", body: { email: "ada@example.com", albums: 120 } });
  const likely = { releaseMbid: "mb-deep", releaseGroupMbid: "rg-deep", title: "Deep Water", artist: "Nell", year: 2009, score: 0.7, hasCover: true };
  await fake.control("find-candidates", { method: "POST", body: { candidates: [likely] } });
  await pickFolder(smallAlbum);
  const card = page.locator(".upload-card");
  await card.getByText("On MusicBrainz: Deep Water · Nell · 2009").waitFor();
  const cover = card.locator(".upload-card-art img");
  assert.equal(await cover.getAttribute("src"), "/api/discover/cover/rg-deep?size=250");
  await page.waitForFunction((image) => image.complete && image.naturalWidth > 0, await cover.elementHandle());
  await page.getByRole("button", { name: "Cancel", exact: true }).click();

  // A lookup that fails says so on the card; the finder offers to ask again, and then lists what it found.
  await fake.control("find-candidates", { method: "POST", body: { candidates: [likely], failures: 1 } });
  await pickFolder(smallAlbum, { open: false });
  await card.getByText("MusicBrainz didn't answer. Try Find details in a minute.").waitFor();
  await card.getByRole("button", { name: "Find details" }).click();
  const finder = page.getByRole("dialog", { name: "Find details" });
  await finder.getByText("The lookup didn't finish. Search again, or try the artist and album above.").waitFor();
  await finder.getByRole("button", { name: "Try again" }).click();
  await finder.getByRole("heading", { name: "Best matches" }).waitFor();
  await finder.getByText("Deep Water", { exact: true }).waitFor();
  await finder.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("button", { name: "Cancel", exact: true }).click();

  // The service's history comes 100 albums at a time; every page is read, down to the oldest album.
  const uploads = page.locator(".upload-albums");
  await uploads.getByRole("heading", { name: "Your uploads" }).waitFor();
  const all = uploads.getByRole("button", { name: /^All \d+$/ });
  await page.waitForFunction((button) => Number(button.textContent.replace(/\D/g, "")) > 120, await all.elementHandle());
  while (await uploads.getByRole("button", { name: /^Show more/ }).count()) await uploads.getByRole("button", { name: /^Show more/ }).click();
  const oldest = uploads.locator(".upload-album-card").last();
  assert.equal(await oldest.locator(".upload-album-title").textContent(), "Old Album 001");
  // An album known only from the history shows the album's art.
  assert.equal(await oldest.locator(".upload-album-cover img").getAttribute("src"), "/api/art/alb-old-001?size=250&v=0");
  const offsets = requestsOf(await fake.control("log"), "GET", "/api/library/uploads/albums").map((entry) => new URLSearchParams(entry.query).get("offset"));
  assert.ok(offsets.includes("100"), offsets.join(","));
  await fake.control("find-candidates", { method: "POST", body: { candidates: null } });
});

test("several albums picked at once each show their own tags, format and embedded cover before the first lookup ends", TIMEOUT, async () => {
  // Folders named unlike their albums, so a card that shows its tags can't be showing its path.
  const several = join(folders.root, "picked-several");
  for (const folder of ["first", "second", "third"]) mkdirSync(join(several, folder), { recursive: true });
  writeFlacFiles(join(several, "first"), [{ file: "01 a.flac", title: "A", album: "Alpha Tide", artist: "Nell", track: 1 }]);
  writeFlacFiles(join(several, "second"), [{ file: "01 b.flac", title: "B", album: "Bravo Shore", artist: "Nell", track: 1 }]);
  // The last card: a 24-bit 96 kHz file whose only cover is the picture inside it.
  const hiRes = join(several, "third", "01 c.flac");
  execFileSync("sox", ["-V1", "-n", "-r", "96000", "-b", "24", "-c", "2", hiRes, "synth", "0.2", "sine", "440"]);
  const picture = join(folders.root, "inside.jpg");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3a9f47:s=96x96", "-frames:v", "1", picture]);
  execFileSync("metaflac", ["--set-tag=ALBUM=Charlie Reef", "--set-tag=ARTIST=Nell", "--set-tag=TITLE=C", `--import-picture-from=${picture}`, hiRes]);
  // The first lookup takes long: everything below is seen while it waits.
  await fake.control("faults", { method: "POST", body: { method: "POST", path: "/api/metadata/releases/find", actions: [{ delayMs: 10_000 }] } });
  await pickFolder(several);
  const card = (title) => page.locator(".upload-card").filter({ has: page.locator(".upload-card-title", { hasText: title }) });
  for (const title of ["Alpha Tide", "Bravo Shore", "Charlie Reef"]) await card(title).waitFor({ timeout: 5000 });
  await card("Charlie Reef").getByText("FLAC 24/96").waitFor({ timeout: 5000 });
  await card("Charlie Reef").locator(".upload-card-art img").waitFor({ timeout: 5000 });
  await page.getByText("Looking these up on MusicBrainz").waitFor({ timeout: 1000 });
  assert.equal(await page.locator(".upload-card").count(), 3);
  await screens("upload-several");
  await page.getByRole("button", { name: "Cancel", exact: true }).click();
  await fake.control("faults", { method: "DELETE" });
});

test("an upload cut off by a reload is asked about first, then listed, and picking the folder again resumes it where it stopped", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("uploads/fault", { method: "POST", body: { action: "hold" } });
  await pickFolder(bigAlbum);
  await page.getByRole("button", { name: "Upload 1 track" }).click();
  const held = async () => requestsOf(await fake.control("log"), "PATCH", "/api/uploads/").length > 0;
  for (let tries = 0; !(await held()); tries++) {
    assert.ok(tries < 300, "the first chunk reached the service");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  // The sidebar's Upload entry says a file is at work.
  await page.locator(".nav-item").getByRole("status", { name: "Uploading 1" }).waitFor();
  await screens("upload-at-work");
  const [created] = requestsOf(await fake.control("log"), "POST", "/api/uploads");
  const uploadPath = requestsOf(await fake.control("log"), "PATCH", "/api/uploads/")[0].path;
  // Leaving the page while a file goes up asks first.
  const asked = new Promise((resolve) => page.once("dialog", async (dialog) => {
    resolve(dialog.type());
    await dialog.accept();
  }));
  await page.reload();
  assert.equal(await Promise.race([asked, new Promise((resolve) => setTimeout(() => resolve("no question"), 10_000))]), "beforeunload");
  await page.getByText("1 file did not finish last time. Add the same folder again to pick up where it stopped. Finished files are skipped.").waitFor();
  assert.ok(created);

  const before = (await fake.control("log")).length;
  await pickFolder(bigAlbum, { open: false });
  await page.getByRole("button", { name: "Upload 1 track" }).click();
  await page.getByText(/^Finished 1 file, 1 added/).waitFor({ timeout: 60_000 });
  const after = (await fake.control("log")).slice(before);
  assert.deepEqual(requestsOf(after, "POST", "/api/uploads"), [], "no new upload was created");
  assert.ok(requestsOf(after, "HEAD", uploadPath).length >= 1, "the upload was asked where it stopped");
  assert.ok(requestsOf(after, "PATCH", uploadPath).every((entry) => Number(entry.headers.find(([name]) => name.toLowerCase() === "upload-offset")[1]) > 0));
  const stored = (await fake.control("uploads")).find((entry) => uploadPath.endsWith(`/${entry.id}`));
  execFileSync("cmp", [stored.file, join(bigAlbum, "01 Long Song.wav")]);
  await fake.control("uploads/release", { method: "POST" });
});

test("a full Kestle rejects the songs; a server that keeps failing ends as failed, and trying again adds them", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("uploads/quota", { method: "POST", body: { bytes: 1, error: "No room left in your Kestle" } });
  await pickFolder(smallAlbum);
  await page.getByText(/^This is \d+(\.\d)? KB and you have 0 B left\. Files already in your library do not count\.$/).waitFor();
  await page.getByRole("button", { name: "Upload what fits" }).click();
  await page.getByText("1 track didn't fit in your Kestle. Files already in your library do not count.").waitFor({ timeout: 60_000 });
  let files = await openAlbum("Deep Water");
  assert.equal(await fileRow(files, "Undertow").locator(".upload-file-status").textContent(), "Rejected");
  await fileRow(files, "Undertow").getByText("No room left in your Kestle").waitFor();
  await files.getByText("One file was not added. Add the folder again to try once more: files already in your library are skipped.").waitFor();
  await files.getByRole("button", { name: "Close" }).click();
  await fake.control("uploads/quota", { method: "POST", body: { bytes: null } });
  await page.getByRole("button", { name: "Clear list" }).click();

  // Every chunk is cut off (the origin never sends a cut PATCH again itself) until the page's five
  // retries (0, 1, 3, 5 and 10 s) are spent: the origin answers 502.
  await fake.control("faults", { method: "POST", body: { method: "PATCH", prefix: "/api/uploads/", actions: Array(40).fill({ drop: true }) } });
  await pickFolder(smallAlbum, { open: false });
  await page.getByRole("button", { name: /^Upload (1 track|what fits)$/ }).click();
  await page.locator(".upload-album-card").filter({ hasText: "1 track not added" }).waitFor({ timeout: 90_000 });
  await screens("upload-failed");
  files = await openAlbum("Deep Water");
  await fileRow(files, "Undertow").getByText("The server had a problem with this file").waitFor();
  assert.equal(await fileRow(files, "Undertow").locator(".upload-file-status").textContent(), "Failed");
  await files.getByText("One file was not added. Try them again, or add the folder again later: files already in your library are skipped.").waitFor();
  await files.getByRole("button", { name: "Close" }).click();
  const patches = requestsOf(await fake.control("log"), "PATCH", "/api/uploads/");
  assert.ok(patches.length >= 6 && patches.every((entry) => entry.end === undefined), String(patches.length));

  await fake.control("faults", { method: "DELETE" });
  await page.getByRole("button", { name: "Try failed again" }).click();
  await page.getByText(/^Finished 1 file, 1 added/).waitFor({ timeout: 60_000 });
  files = await openAlbum("Deep Water");
  assert.equal(await fileRow(files, "Undertow").locator(".upload-file-status").textContent(), "Added");
  await files.getByRole("button", { name: "Close" }).click();
});

test("the largest tags the page may send pass the origin in one header line", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  const wide = "\u{1F3B5}".repeat(500); // 500 characters of 4 bytes each
  const tags = { album: wide, albumArtist: wide, title: wide, artist: wide, genre: "g".repeat(100), year: 1999, trackNo: 999, discNo: 999, release: "mb-harbor" };
  const relativePath = `${"Folder ".repeat(60)}/${"\u00e9".repeat(200)}.flac`;
  const status = await page.evaluate(async ({ tags, relativePath }) => {
    const base64 = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
    const metadata = [["filename", relativePath.split("/").pop()], ["relativePath", relativePath], ["convert", "keep"], ["tags", JSON.stringify(tags)]]
      .map(([key, value]) => `${key} ${base64(value)}`).join(",");
    const answer = await fetch("/api/uploads", { method: "POST", headers: { "Tus-Resumable": "1.0.0", "Upload-Length": "4", "Upload-Metadata": metadata } });
    return { status: answer.status, length: metadata.length };
  }, { tags, relativePath });
  assert.equal(status.status, 201);
  assert.ok(status.length > 8 * 1024, String(status.length)); // past the HTTP library's own limit per line
  const upload = (await fake.control("uploads")).at(-1);
  assert.deepEqual(JSON.parse(upload.metadata.tags), tags);
});

// The chime is drawn into an offline audio context of the test's instead of the sound card, so
// its tones can be measured: every context the page makes records what it is asked to play.
function recordChimes() {
  window.__chimes = { contexts: [], notes: [] };
  window.AudioContext = class extends OfflineAudioContext {
    constructor() {
      super(1, Math.round(48000 * 1.3), 48000);
      window.__chimes.contexts.push(this);
    }
    createOscillator() {
      const tone = super.createOscillator();
      window.__chimes.notes.push(tone);
      return tone;
    }
  };
}

/** The amplitude of `frequency` in `samples` from `from` to `to` seconds (Goertzel), at 48 kHz. */
function toneLevel(samples, frequency, from, to) {
  const start = Math.round(from * 48000);
  const end = Math.round(to * 48000);
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / 48000);
  let [s1, s2] = [0, 0];
  for (let i = start; i < end; i++) [s1, s2] = [samples[i] + coefficient * s1 - s2, s1];
  return (2 * Math.sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / (end - start);
}

/**
 * Drops a folder `name` with `files` ({name, base64}) on `selector`, the way a browser hands a
 * dropped folder over: an entry whose reader answers in batches. The reader answers only once
 * window.__releaseDrop() is called, so the page can be seen while it reads.
 */
async function dropFolder(selector, name, files) {
  await page.evaluate(({ selector, name, files }) => {
    const bytes = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const entries = files.map((file) => ({
      isFile: true, isDirectory: false, name: file.name, fullPath: `/${name}/${file.name}`,
      file: (resolve) => resolve(new File([bytes(file.base64)], file.name, { lastModified: 1_700_000_000_000 })),
    }));
    let released;
    const gate = new Promise((resolve) => (released = resolve));
    window.__releaseDrop = released;
    let batches = [entries, []];
    const folder = {
      isFile: false, isDirectory: true, name, fullPath: `/${name}`,
      createReader: () => ({ readEntries: (resolve) => void gate.then(() => resolve(batches.shift() ?? [])) }),
    };
    const transfer = { types: ["Files"], items: [{ kind: "file", webkitGetAsEntry: () => folder }], dropEffect: "none" };
    const target = document.querySelector(selector);
    for (const type of ["dragenter", "dragover", "drop"]) {
      const event = new Event(type, { bubbles: true, cancelable: true });
      Object.defineProperty(event, "dataTransfer", { value: transfer });
      target.dispatchEvent(event);
    }
  }, { selector, name, files });
}

/** A drag of files entering or leaving `selector`. */
const dragFiles = (selector, type) => page.evaluate(({ selector, type }) => {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", { value: { types: ["Files"], items: [], dropEffect: "none" } });
  document.querySelector(selector).dispatchEvent(event);
}, { selector, type });

const flacFolder = (name, album) => {
  const folder = join(folders.root, "fresh", name);
  mkdirSync(folder, { recursive: true });
  writeFlacFiles(folder, [1, 2].map((track) => ({ file: `0${track} ${album} ${track}.flac`, title: `${album} ${track}`, album, artist: "Nell", track })));
  return folder;
};

// Only the computer is signed in: the first run's phone step is still to do.
const NO_PHONE = { devices: [{ id: "dev1", name: "Desk", platform: "linux", appVersion: "0.4.74", lastSeenAt: "2026-12-14T09:30:00Z" }] };

test("a dropped folder is read, then reviewed; the page takes drops anywhere; the end chimes its two tones, and a stopped upload none", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("devices", { method: "POST", body: NO_PHONE });
  await page.addInitScript(recordChimes);
  await page.goto(`${program.origin}/`);
  await page.locator(".nav-item").filter({ hasText: "Upload" }).click();
  await page.getByText("Drop folders, files or .zip").waitFor();
  await page.getByRole("button", { name: "Clear list" }).click({ timeout: 5_000 }).catch(() => {});
  await screens("upload-empty");

  const dropped = flacFolder("Drift", "Drift");
  const files = ["01 Drift 1.flac", "02 Drift 2.flac"].map((name) => ({ name, base64: readFileSync(join(dropped, name)).toString("base64") }));
  await dragFiles(".upload-drop", "dragenter");
  await page.locator(".upload-drop.is-over").waitFor();
  await dropFolder(".upload-drop", "Drift", files);
  await page.locator(".upload-drop").getByText("Reading folders").waitFor();
  await page.evaluate(() => window.__releaseDrop());
  await page.getByRole("heading", { name: "Ready to upload" }).waitFor();
  assert.equal(await page.locator(".upload-card .upload-card-title").textContent(), "Drift");

  // Once something is shown the whole page takes a drop, and says so over it.
  await dragFiles(".upload-review", "dragenter");
  await page.getByText("Drop to add", { exact: true }).waitFor();
  await page.screenshot({ path: join(SHOTS, "upload-dropping-1280x800-light.png") });
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.emulateMedia({ colorScheme: "dark" });
  await page.screenshot({ path: join(SHOTS, "upload-dropping-1024x700-dark.png") });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: "light" });
  await dragFiles(".upload-review", "dragleave");
  await page.getByText("Drop to add", { exact: true }).waitFor({ state: "detached" });
  await screens("upload-dropped-review");

  await page.getByRole("button", { name: "Upload 2 tracks" }).click();
  await page.getByText(/^Finished 2 files, 2 added/).waitFor({ timeout: 60_000 });
  await page.getByText("Next:").waitFor();
  await page.getByRole("link", { name: "play it on your phone" }).waitFor();
  // The progress section and the albums span the page like the drop zone, however short their lines.
  const widths = await page.evaluate(() => Object.fromEntries([".upload-drop", ".upload-progress .progress", ".upload-albums"]
    .map((selector) => [selector, Math.round(document.querySelector(selector).getBoundingClientRect().width)])));
  assert.deepEqual(widths, { ".upload-drop": widths[".upload-drop"], ".upload-progress .progress": widths[".upload-drop"], ".upload-albums": widths[".upload-drop"] });
  const chime = await page.evaluate(async () => {
    const [context] = window.__chimes.contexts;
    const notes = window.__chimes.notes.map((note) => Math.round(note.frequency.value * 100) / 100);
    return { notes, samples: [...(await context.startRendering()).getChannelData(0)] };
  });
  assert.deepEqual(chime.notes, [659.25, 830.61]);
  const { samples } = chime;
  // Silent for its first 20 ms; the first note alone at its peak of 0.07, the second joining
  // 0.13 s later; nothing left once both have stopped at 0.95 s after their starts.
  assert.ok(Math.max(...samples.slice(0, Math.round(0.019 * 48000)).map(Math.abs)) < 1e-4);
  const firstPeak = Math.max(...samples.slice(Math.round(0.03 * 48000), Math.round(0.04 * 48000)).map(Math.abs));
  assert.ok(Math.abs(firstPeak - 0.07) < 0.004, String(firstPeak));
  assert.ok(toneLevel(samples, 659.25, 0.04, 0.14) > 0.03 && toneLevel(samples, 830.61, 0.04, 0.14) < 0.005);
  assert.ok(toneLevel(samples, 830.61, 0.17, 0.27) > 0.03);
  assert.ok(Math.max(...samples.slice(Math.round(1.105 * 48000)).map(Math.abs)) < 1e-6);
  await screens("upload-done-next");

  // An upload the user stops is silent.
  await page.getByRole("button", { name: "Clear list" }).click();
  // Its one file is larger than a chunk, and the service holds its answer to the first.
  const still = join(folders.root, "fresh", "Still");
  mkdirSync(still, { recursive: true });
  writeFileSync(join(still, "01 Still.wav"), noiseWav(9 * MiB));
  await fake.control("uploads/fault", { method: "POST", body: { action: "hold", partial: true } });
  await page.getByLabel("Choose a folder").setInputFiles(still);
  await page.getByRole("button", { name: "Upload 1 track" }).click();
  const held = async () => requestsOf(await fake.control("log"), "PATCH", "/api/uploads/").length > 0;
  for (let tries = 0; !(await held()); tries++) {
    assert.ok(tries < 300, "a chunk reached the service");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await screens("upload-uploading");
  await page.getByRole("button", { name: "Stop" }).click();
  await page.getByRole("heading", { name: "Stopped" }).waitFor().catch(async (error) => {
    await page.screenshot({ path: join(SHOTS, "upload-stop-failed.png"), fullPage: true });
    throw error;
  });
  await fake.control("uploads/release", { method: "POST" });
  assert.equal(await page.evaluate(() => window.__chimes.notes.length), 2);

  // The Preferences preview plays the same chime.
  await page.getByRole("button", { name: "Clear list" }).click();
  await page.evaluate(() => window.sonvellaSettings.setItem("sonvella.upload.sound", "off"));
  await page.goto(`${program.origin}/settings/preferences`);
  await page.getByRole("radiogroup", { name: "Sound when an upload finishes" }).getByText("On", { exact: true }).click();
  await page.waitForFunction(() => window.__chimes.notes.length === 2);
  assert.deepEqual(await page.evaluate(() => window.__chimes.notes.map((note) => Math.round(note.frequency.value * 100) / 100)), [659.25, 830.61]);
});

test("the first run: a new account picks a folder in its album step, lands on the Upload page with it reviewed, uploads it and sees the next step", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("devices", { method: "POST", body: NO_PHONE });
  const picked = flacFolder("First Light", "First Light");
  await session.signOut();
  await page.goto(`${program.origin}/`);
  await page.getByRole("button", { name: /ada/ }).waitFor({ state: "detached", timeout: 30_000 }).catch(() => {});
  await page.goto(`${program.origin}/signin`);
  await page.getByText("Create an account").click();
  await page.getByLabel("Email").fill("newcomer@example.com");
  await page.getByLabel("Password", { exact: true }).fill("a long password");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Upload your first album" }).waitFor({ timeout: 60_000 });
  await screens("first-run-album");
  await page.getByRole("button", { name: "Choose music" }).click();
  await page.getByLabel("A folder", { exact: true }).setInputFiles(picked);

  await page.waitForURL((url) => url.pathname === "/upload");
  await page.getByRole("heading", { name: "Ready to upload" }).waitFor();
  assert.equal(await page.locator(".upload-card .upload-card-title").textContent(), "First Light");
  assert.match(await page.locator(".upload-review-line").textContent(), /^1 album · 2 tracks · /);
  await page.getByRole("button", { name: "Upload 2 tracks" }).click();
  await page.getByText(/^Finished 2 files, 2 added/).waitFor({ timeout: 60_000 });
  await page.getByText("Next:").waitFor();
  await page.getByRole("link", { name: "play it on your phone" }).click();
  await page.waitForURL((url) => url.pathname === "/settings/devices");
  const uploads = (await fake.control("uploads")).filter((upload) => upload.email === "newcomer@example.com");
  assert.deepEqual(uploads.map((upload) => upload.metadata.relativePath).sort(), ["First Light/01 First Light 1.flac", "First Light/02 First Light 2.flac"]);
});
