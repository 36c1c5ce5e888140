// The album editor in headless Chromium against the real program and the fake Kestle service (run
// under tests/shell/run_with_keyring.sh): a release filled in and one title changed send the match
// and then that one title; a failing second track edit says what was saved before it and marks the
// row; bad fields send nothing; a double Enter saves once. And an album of FLAC files on this
// computer: the edits reach the files (metaflac), each old file kept under .sonvella, and its delete
// dialog, when the Kestle can't be checked, warns that it may delete the album for good. Filled in
// from a release, the album's page offers Restore my tags, which puts the files' old tags back, in
// the queue too.
// Its cover dialog says the cover goes into the files, and a found cover chosen after a picked file
// is the picture the files get; renamed while it plays, its old address and the player's cover follow
// the new id. Not these in the editor's match dialog rejects the suggestions.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { sqlite, writeFlacFiles } from "./local_library.mjs";
import { keptFolders } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 180_000 };
const folders = keptFolders("sonvella-edit-album-e2e-");
const music = join(folders.root, "music");
const library = { home: folders.root };
const SONGS = [1, 2, 3].map((track) => ({ file: `Dunes/0${track}.flac`, title: `Dune ${track}`, album: "Dunes", artist: "Ola", year: "2001", track }));
const PIXEL_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
const tag = (path, name) => execFileSync("metaflac", [`--show-tag=${name}`, path], { encoding: "utf8" }).trim();
let session;
let fake;
let program;
let page;

const track = (n, title) => ({ id: `kt${n}`, title, trackNo: n, discNo: 1, suffix: "flac", size: 1000, duration: 200 + n, artist: "Nell" });
const CATALOG = [
  { id: "ka", name: "Harbour Lihgts", artist: "Nell", year: 2019, genre: "Folk", hasArt: true,
    tracks: [track(1, "Peir"), track(2, "Tied"), track(3, "Shore")] },
];
// An album another household member shares: seen in the library, not editable.
const SHARED = { id: "kshared", name: "Borrowed Tunes", artist: "Bo Trio", owner: { id: "usr-bo", name: "Bo" }, year: 2011, genre: "Jazz", hasArt: false,
  tracks: [{ ...track(1, "Lent"), id: "ks1" }] };
const RELEASE = {
  "mb-harbor": { title: "Harbor Lights", artist: "Nell", year: 2019, score: 0.97,
    tracks: [{ title: "Pier", trackNo: 1, durationSec: 201 }, { title: "Tide", trackNo: 2, durationSec: 202 }, { title: "Shore", trackNo: 3, durationSec: 203 }] },
};

const changes = async () =>
  (await fake.control("log")).filter((entry) => entry.method !== "GET" && /^\/api\/(library|metadata)\//.test(entry.path));

async function openEditor() {
  await page.goto(`${program.origin}/albums/ka/edit`);
  await page.getByRole("heading", { name: "Edit album" }).waitFor();
  await page.getByLabel("Title of track 1").waitFor();
}

before(async () => {
  mkdirSync(music);
  writeFlacFiles(music, SONGS);
  session = await startSignedIn({
    env: { ...folders.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) },
    browser: { viewport: { width: 1280, height: 800 } },
  });
  ({ fake, program, page } = session);
});

beforeEach(async () => {
  await fake.control("catalog", { method: "POST", body: { albums: structuredClone([...CATALOG, SHARED]) } });
  await fake.control("releases", { method: "POST", body: RELEASE });
  await fake.control("reset", { method: "POST" });
});

after(async () => {
  await session?.stop();
  folders.remove();
});

test("a release filled in and one title changed send the match, then that one title", TIMEOUT, async () => {
  await openEditor();
  await page.getByRole("button", { name: "Find details" }).click();
  const dialog = page.getByRole("dialog", { name: "Find info" });
  await dialog.getByRole("heading", { name: "Best matches" }).waitFor();
  await dialog.getByText("2 titles will change.").waitFor();
  await dialog.getByRole("button", { name: "Use this" }).click();
  await page.getByText("Filled in from Harbor Lights.").waitFor();
  assert.equal(await page.getByLabel("Title of track 1").inputValue(), "Pier");
  await page.getByLabel("Title of track 3").fill("Shore (live)");
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.waitForURL(`${program.origin}/albums/ka`);

  const sent = (await changes()).map((entry) => `${entry.method} ${entry.path} ${entry.method === "PATCH" ? entry.body : ""}`.trim());
  assert.deepEqual(sent, [
    "POST /api/library/albums/ka/match/find",
    "POST /api/metadata/releases/plan",
    "POST /api/library/albums/ka/match",
    'PATCH /api/library/tracks/kt3 {"title":"Shore (live)"}',
  ]);
});

test("the window says Edit album while the album loads; Same for every track sets the artist (the album artist when empty), the disc and numbers 1 to n", TIMEOUT, async () => {
  // The album is held back until the window's title has been seen, however slowly the page loads.
  await fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/library/albums/ka", actions: [{ hold: "album" }] } });
  await page.goto(`${program.origin}/albums/ka/edit`);
  await page.waitForFunction(() => document.title === "Edit album · Sonvella");
  assert.equal(await page.getByLabel("Title of track 1").count(), 0, "the title was seen while the album still loaded");
  await fake.control("release", { method: "POST", body: { name: "album" } });
  await page.getByLabel("Title of track 1").waitFor();
  await page.waitForFunction(() => document.title === "Edit Harbour Lihgts · Sonvella");

  const same = page.getByRole("group", { name: "Same for every track" });
  const column = (label) => Promise.all([1, 2, 3].map((n) => page.getByLabel(`${label} of track ${n}`).inputValue()));
  const artist = same.getByLabel("Artist", { exact: true });
  await artist.fill("Nell & Co");
  await artist.press("Enter");
  assert.deepEqual(await column("Artist"), ["Nell & Co", "Nell & Co", "Nell & Co"]);
  await artist.fill("");
  await same.getByRole("button", { name: "Apply" }).first().click();
  assert.deepEqual(await column("Artist"), ["Nell", "Nell", "Nell"]);
  await same.getByLabel("Disc", { exact: true }).fill("2");
  await same.getByRole("button", { name: "Apply" }).nth(1).click();
  assert.deepEqual(await column("Disc"), ["2", "2", "2"]);
  await page.getByLabel("Number of track 1").fill("9");
  await page.getByLabel("Number of track 3").fill("5");
  await same.getByRole("button", { name: "Number 1 to 3 in order" }).click();
  assert.deepEqual(await column("Number"), ["1", "2", "3"]);

  await page.getByRole("button", { name: "Save changes" }).click();
  await page.waitForURL(`${program.origin}/albums/ka`);
  const sent = (await changes()).map((entry) => [entry.path, JSON.parse(entry.body)]);
  // Numbers 1 to 3 are what the rows held before, so only the disc changes, in one album edit.
  assert.deepEqual(sent, [["/api/library/albums/ka", { tracks: [1, 2, 3].map((n) => ({ id: `kt${n}`, discNo: 2 })) }]]);
});

test("a Kestle album's cover from a picked file goes into its files when asked, and the choice is remembered; the editor shows the new cover at once", TIMEOUT, async () => {
  await openEditor();
  const headerCover = page.getByRole("button", { name: "Replace the cover of Harbour Lihgts" }).locator("img");
  const oldCover = await headerCover.getAttribute("src");
  await page.evaluate(() => window.sonvellaSettings.removeItem("sonvella.cover.embed"));
  await page.getByRole("button", { name: "Change cover" }).click();
  let dialog = page.getByRole("dialog", { name: "Replace cover" });
  const embed = dialog.getByLabel("Also save into the music files");
  assert.equal(await embed.isChecked(), false);
  await embed.check();
  await dialog.locator('input[type="file"]').setInputFiles({ name: "front.png", mimeType: "image/png", buffer: PIXEL_PNG });
  await dialog.getByText("front.png").waitFor();
  await dialog.getByRole("button", { name: "Save cover" }).click();
  await page.getByText("New cover saved for Harbour Lihgts").waitFor();
  const puts = (await fake.control("log")).filter((entry) => entry.method === "PUT" && entry.path === "/api/library/albums/ka/art");
  assert.deepEqual(puts.map((entry) => entry.query), ["embed=true"]);
  assert.equal(puts[0].bodyLength, PIXEL_PNG.length);
  await page.waitForFunction((old) => document.querySelector(".album-edit-cover img")?.getAttribute("src") !== old, oldCover, { timeout: 10_000 });
  const newCover = await headerCover.getAttribute("src");

  await page.getByRole("button", { name: "Change cover" }).click();
  dialog = page.getByRole("dialog", { name: "Replace cover" });
  assert.equal(await dialog.getByLabel("Also save into the music files").isChecked(), true, "remembered");
  assert.equal(await dialog.getByRole("img", { name: "Cover of Harbour Lihgts" }).getAttribute("src"), newCover, "the dialog starts from the new cover");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  // In a small window the editor's bar with Save changes stays above the bottom bar, not over it.
  await page.setViewportSize({ width: 700, height: 600 });
  const [saveBar, sections] = await Promise.all([page.locator(".album-edit .sticky-bar").boundingBox(), page.getByRole("navigation", { name: "Sections" }).boundingBox()]);
  assert.ok(saveBar.y + saveBar.height <= sections.y, `the editor's bar ${JSON.stringify(saveBar)} covers the bottom bar ${JSON.stringify(sections)}`);
  await page.setViewportSize({ width: 1280, height: 800 });
});

test("a shared album's editor is the not-found page", TIMEOUT, async () => {
  await page.goto(`${program.origin}/albums/${SHARED.id}/edit`);
  await page.getByRole("heading", { name: "This album is not here" }).waitFor();
  assert.equal(await page.getByLabel("Title of track 1").count(), 0);
});

test("Not these in the editor's match dialog rejects the suggestions and closes it", TIMEOUT, async () => {
  await fake.control("match-states", { method: "POST", body: { ka: { status: "suggested", suggestions: [
    { releaseMbid: "mb-harbor", title: "Harbor Lights", artist: "Nell", year: 2019, score: 0.97 },
  ] } } });
  await openEditor();
  await page.getByRole("button", { name: "Find details" }).click();
  const dialog = page.getByRole("dialog", { name: "Find info" });
  await dialog.getByRole("heading", { name: "Suggestions" }).waitFor();
  assert.equal(await dialog.getByLabel("Search releases").inputValue(), "Nell - Harbour Lihgts");
  await dialog.getByRole("button", { name: "Not these" }).click();
  await page.getByText("Dismissed. This album won’t be looked up again.").waitFor();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual((await changes()).map((entry) => `${entry.method} ${entry.path}`), ["POST /api/library/albums/ka/match/reject"]);
  await fake.control("match-states", { method: "POST", body: { ka: { status: "none" } } });
});

test("searching in Find info: the results under their words, nothing found, Back to suggestions; with lookups off no search", TIMEOUT, async () => {
  const suggested = { releaseMbid: "mb-harbor", title: "Harbor Lights", artist: "Nell", year: 2019, score: 0.97 };
  await fake.control("match-states", { method: "POST", body: { ka: { status: "suggested", suggestions: [suggested] } } });
  await openEditor();
  await page.getByRole("button", { name: "Find details" }).click();
  const dialog = page.getByRole("dialog", { name: "Find info" });
  await dialog.getByRole("heading", { name: "Suggestions" }).waitFor();
  const query = dialog.getByLabel("Search releases");
  await query.fill("harbor");
  await query.press("Enter");
  await dialog.getByRole("heading", { name: "Results for “harbor”" }).waitFor();
  await dialog.getByRole("button", { name: "Use this" }).waitFor();
  await query.fill("Nothing like it");
  await dialog.getByRole("button", { name: "Search releases" }).click();
  await dialog.getByRole("heading", { name: "Results for “Nothing like it”" }).waitFor();
  await dialog.getByText("Nothing found. Try the artist and album name, or paste a MusicBrainz or Discogs release link.").waitFor();
  await dialog.getByRole("button", { name: "Back to suggestions" }).click();
  await dialog.getByRole("heading", { name: "Suggestions" }).waitFor();
  await dialog.getByRole("button", { name: "Use this" }).waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  const searches = (await changes()).filter((entry) => entry.path.endsWith("/match/search")).map((entry) => JSON.parse(entry.body));
  assert.deepEqual(searches, [{ query: "harbor" }, { query: "Nothing like it" }]);

  await fake.control("match-states", { method: "POST", body: { ka: { status: "none", lookups: false } } });
  await openEditor();
  await page.getByRole("button", { name: "Find details" }).click();
  await dialog.getByText("Online lookups are turned off on this server, so search isn’t available.").waitFor();
  await dialog.getByText("No suggestions for this album.", { exact: true }).waitFor();
  assert.equal(await dialog.getByLabel("Search releases").isDisabled(), true);
  assert.equal(await dialog.getByRole("button", { name: "Search releases" }).isDisabled(), true);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual((await changes()).filter((entry) => /match\/(find|search)$/.test(entry.path)).length, 2, "no lookup with lookups off");
  await fake.control("match-states", { method: "POST", body: { ka: { status: "none" } } });
});

test("a failing second track edit says one file was saved before it and marks its row", TIMEOUT, async () => {
  await fake.control("faults", { method: "POST", body: { method: "PATCH", path: "/api/library/tracks/kt2",
    actions: [{ status: 500, body: JSON.stringify({ error: "The disk is full" }) }] } });
  await openEditor();
  await page.getByLabel("Title of track 1").fill("Pier");
  await page.getByLabel("Title of track 2").fill("Tide");
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.getByText("The disk is full 1 file saved before this.").waitFor();
  assert.equal(await page.locator('tr[data-track="kt2"].is-failed').count(), 1);
  await page.locator('tr[data-track="kt1"]').getByRole("img", { name: "Saved" }).waitFor();
  assert.equal(await page.locator('tr[data-track="kt3"] .track-status[role="img"]').count(), 0, "the rest are untouched");
  assert.deepEqual((await changes()).map((entry) => entry.path), ["/api/library/tracks/kt1", "/api/library/tracks/kt2"]);
});

test("a two-digit year or a 501-character title sends nothing; a double Enter saves once", TIMEOUT, async () => {
  await openEditor();
  for (const [label, value] of [["Year", "99"], ["Title of track 2", "x".repeat(501)]]) {
    const field = page.getByLabel(label, { exact: true });
    const before = await field.inputValue();
    await field.fill(value);
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByText("Check the highlighted fields.").waitFor();
    assert.equal(await field.getAttribute("aria-invalid"), "true");
    await field.fill(before);
  }
  assert.deepEqual(await changes(), []);

  // The service takes its time with the save, so the second Enter comes while the first saves.
  await fake.control("faults", { method: "POST", body: { method: "PATCH", path: "/api/library/tracks/kt3", actions: [{ delayMs: 800 }] } });
  const title = page.getByLabel("Title of track 3");
  await title.fill("Shore again");
  await title.press("Enter");
  await page.keyboard.press("Enter");
  await page.waitForURL(`${program.origin}/albums/ka`);
  assert.deepEqual((await changes()).map((entry) => `${entry.method} ${entry.path}`), ["PATCH /api/library/tracks/kt3"]);
});

test("an album on this computer: a year and a 500-character title of 3-byte characters reach the files, the old ones kept", TIMEOUT, async () => {
  await page.goto(`${program.origin}/library?type=albums&place=computer`);
  await page.getByRole("button", { name: "Add a folder" }).click();
  const end = Date.now() + 60_000;
  while (sqlite(library, "SELECT count(*) FROM tracks WHERE album_id != ''")[0][0] !== SONGS.length) {
    assert.ok(Date.now() < end, "the scan");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const rows = () => sqlite(library, "SELECT id, album_id, path FROM tracks ORDER BY path");
  const [first] = rows();
  await page.goto(`${program.origin}/albums/${first[1]}/edit`);
  await page.getByLabel("Title of track 1").waitFor();
  await page.getByLabel("Year", { exact: true }).fill("1999");
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.waitForURL((url) => /^\/albums\/loca[0-9a-f]{24}$/.test(url.pathname), { timeout: 60_000 });
  for (const [id, , path] of rows()) {
    assert.equal(tag(path, "DATE"), "DATE=1999");
    assert.equal(readdirSync(join(music, ".sonvella", "versions", id)).length, 1, "one kept copy per file");
  }

  const title = "語".repeat(500);
  await page.goto(`${program.origin}/albums/${rows()[0][1]}/edit`);
  await page.getByLabel("Title of track 1").fill(title);
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.waitForURL((url) => /^\/albums\/loca[0-9a-f]{24}$/.test(url.pathname), { timeout: 60_000 });
  assert.equal(tag(rows()[0][2], "TITLE"), `TITLE=${title}`);
});

test("an album on this computer filled in from a release: Restore my tags puts the files' old tags back", TIMEOUT, async () => {
  const rows = () => sqlite(library, "SELECT id, album_id, path FROM tracks ORDER BY path");
  const before = rows().map(([, , path]) => [tag(path, "ALBUM"), tag(path, "TITLE"), tag(path, "DATE")]);
  // The release is applied as the editor's "Use this" and save apply it.
  const applied = await page.evaluate(async ({ album, release }) => (await fetch(`/api/library/albums/${album}/match`, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ releaseMbid: release }),
  })).json(), { album: rows()[0][1], release: "mb-harbor" });
  const matched = applied.album.album.id;
  assert.deepEqual(rows().map(([, , path]) => tag(path, "ALBUM")), ["ALBUM=Harbor Lights", "ALBUM=Harbor Lights", "ALBUM=Harbor Lights"]);

  await page.goto(`${program.origin}/albums/${matched}`);
  await page.getByRole("link", { name: /^Tags from MusicBrainz, / }).waitFor();
  // Queued with the release's titles, the songs take their own back with the files.
  await page.evaluate((tracks) => window.sonvellaPlayer.addToQueue(tracks), applied.album.tracks);
  await page.getByRole("button", { name: "Restore my tags" }).click();
  const dialog = page.getByRole("dialog", { name: "Restore your tags?" });
  await dialog.getByText("The files of Harbor Lights go back to the tags they had before MusicBrainz filled them in.", { exact: false }).waitFor();
  await dialog.getByRole("button", { name: "Restore", exact: true }).click();
  await page.getByText("Restored your tags for Harbor Lights").waitFor();
  await page.waitForURL((url) => url.pathname !== `/albums/${matched}`, { timeout: 60_000 });
  assert.deepEqual(rows().map(([, , path]) => [tag(path, "ALBUM"), tag(path, "TITLE"), tag(path, "DATE")]), before);
  await page.getByRole("heading", { name: "Dunes" }).waitFor();
  const queued = await page.evaluate(() => window.sonvellaPlayer.get().queue.items.map(({ track }) => [track.title, track.albumId]));
  const restoredId = rows()[0][1];
  assert.deepEqual(queued, before.map(([, title]) => [title.replace(/^TITLE=/, ""), restoredId]));
  await page.evaluate(() => window.sonvellaPlayer.clear());
});

test("an album on this computer: a found cover chosen after a picked file is the one its files get, as the dialog says; Edit details from a song's menu", TIMEOUT, async () => {
  const rows = () => sqlite(library, "SELECT id, album_id, path FROM tracks ORDER BY path");
  await page.goto(`${program.origin}/albums/${rows()[0][1]}`);
  await page.getByRole("button", { name: "More for Dunes" }).first().click();
  await page.getByRole("menuitem", { name: "Edit album" }).click();
  await page.getByRole("button", { name: "Change cover" }).click();
  const dialog = page.getByRole("dialog", { name: "Replace cover" });
  // The program writes a local album's cover into its files whatever it is asked, so no box is offered.
  await dialog.getByText("On this computer the cover is saved into the music files, so every app shows it. It rewrites 3 files", { exact: false }).waitFor();
  assert.equal(await dialog.getByLabel("Also save into the music files").count(), 0);

  const mine = Buffer.concat([PIXEL_PNG, Buffer.alloc(300, 7)]);
  await dialog.locator('input[type="file"]').setInputFiles({ name: "mine.png", mimeType: "image/png", buffer: mine });
  await dialog.getByText("mine.png").waitFor();
  await dialog.getByRole("button", { name: "See Ola Dunes bigger" }).first().click();
  const lightbox = page.getByRole("dialog", { name: "Dunes · Ola" });
  await lightbox.getByText("From Apple Music: Ola Dunes by Cover search").waitFor();
  await lightbox.getByRole("button", { name: "Use this cover" }).click();
  await dialog.getByText("Ola Dunes · Cover search").waitFor();
  assert.equal(await dialog.getByText("mine.png").count(), 0, "the picked file is let go");
  await dialog.getByRole("button", { name: "Save cover" }).click();
  await page.getByText("New cover saved for Dunes").waitFor();
  const found = Buffer.from(await page.evaluate(async () =>
    [...new Uint8Array(await (await fetch("/api/cover-options/full?source=apple&key=Ola%20Dunes-a")).arrayBuffer())]));
  for (const [, , path] of rows()) assert.ok(execFileSync("metaflac", ["--export-picture-to=-", path]).equals(found), path);

  await page.getByRole("link", { name: "Back" }).click();
  await page.getByRole("button", { name: "More for Dune 2" }).click();
  await page.getByRole("menuitem", { name: "Edit details" }).click();
  const track = page.getByRole("dialog", { name: "Edit track" });
  await track.getByLabel("Title", { exact: true }).fill("Dune Two");
  await track.getByRole("button", { name: "Save" }).click();
  await page.getByText("Saved Dune Two").waitFor();
  assert.equal(tag(rows()[1][2], "TITLE"), "TITLE=Dune Two");
});

test("an album on this computer renamed while it plays: Back and the player follow its new id", TIMEOUT, async () => {
  const albumOf = () => sqlite(library, "SELECT album_id FROM tracks ORDER BY path LIMIT 1")[0][0];
  const old = albumOf();
  const rename = async (name) => {
    const from = albumOf();
    await page.getByRole("button", { name: /^More for Dunes/ }).first().click();
    await page.getByRole("menuitem", { name: "Edit album" }).click();
    const save = page.getByRole("button", { name: "Save changes" });
    await page.getByLabel("Album", { exact: true }).fill(`${await page.getByLabel("Album", { exact: true }).inputValue()} `);
    assert.equal(await save.isDisabled(), true, "blanks around a name are no change");
    await page.getByLabel("Album", { exact: true }).fill(name);
    await save.click();
    await page.waitForURL((url) => /^\/albums\/loca[0-9a-f]{24}$/.test(url.pathname) && !url.pathname.endsWith(from), { timeout: 60_000 });
  };
  await page.goto(`${program.origin}/albums/${old}`);
  await page.getByRole("main").getByRole("button", { name: "Play", exact: true }).click();
  await page.locator(`.player-cover img[src*="/api/art/${old}"]`).waitFor();
  await rename("Dunes Live");
  const renamed = albumOf();
  assert.notEqual(renamed, old);
  await page.locator(`.player-cover img[src*="/api/art/${renamed}"]`).waitFor();
  await page.goBack();
  await page.waitForURL(`${program.origin}/albums/${renamed}`);
  await page.getByRole("heading", { name: "Dunes Live" }).waitFor();
  await page.evaluate(() => window.sonvellaPlayer.clear());
  await rename("Dunes");
  assert.equal(albumOf(), old, "the old name gives the old id again");
});

test("deleting the album on this computer while the Kestle can't be checked warns, then moves its folder to the Trash", TIMEOUT, async () => {
  const [[album]] = sqlite(library, "SELECT album_id FROM tracks LIMIT 1");
  await fake.control("faults", { method: "POST", body: { method: "POST", path: "/api/library/link",
    // The album page asks the same check for its own button, so every ask fails, not just the first.
    actions: Array.from({ length: 20 }, () => ({ status: 500, body: JSON.stringify({ error: "The service is down" }) })) } });
  await page.goto(`${program.origin}/albums/${album}`);
  await page.getByRole("button", { name: "More for Dunes" }).click();
  await page.getByRole("menuitem", { name: "Delete…" }).click();
  const dialog = page.getByRole("dialog", { name: "Delete Dunes?" });
  await dialog.getByText(/so this may delete it for good\. The files go to the Trash\.$/).waitFor();
  assert.equal(await dialog.getByRole("radio", { name: /Delete from this computer/ }).isChecked(), true, "the only choice is made");
  await dialog.getByRole("button", { name: "Move to Trash" }).click();
  await page.getByText("Moved Dunes to the Trash").waitFor();
  assert.ok(existsSync(join(folders.data, "Trash", "files", "Dunes")), "the album's own folder is in the Trash");
  assert.equal(sqlite(library, "SELECT count(*) FROM tracks")[0][0], 0);
});
