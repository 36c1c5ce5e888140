// The delete dialogs and "Replace file" in headless Chromium against the real program and the fake
// Kestle service (run under tests/shell/run_with_keyring.sh). An album of twelve FLAC files on this
// computer, in the Kestle too, where the Kestle holds the files of eleven: deleting it here is off from either copy's page and
// says why; "Delete everywhere" whose Kestle deletion fails moves the folder to the Trash, says so,
// and leaves only the Kestle copy to delete. A Kestle song deleted from its menu, the last of its
// album, leaves the album page. A song's new file goes up through the local origin although the
// service answers with absolute upload addresses, and an upload cut off part-way resumes with HEAD.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startFakePeer } from "./fake_peer.mjs";
import { accountKey, linkTrack, sqlite, writeFlacFiles } from "./local_library.mjs";
import { contrastOf } from "./page_checks.mjs";
import { keptFolders, launchBrowser, startProgram } from "./program.mjs";

const TIMEOUT = { timeout: 180_000 };
const folders = keptFolders("sonvella-delete-replace-e2e-");
const music = join(folders.root, "music");
const library = { home: folders.root };
const SONGS = Array.from({ length: 12 }, (_, i) => ({
  file: `Tidal/${String(i + 1).padStart(2, "0")}.flac`, title: `Wave ${i + 1}`, album: "Tidal", artist: "Nell", year: "2010", track: i + 1,
}));
const online = (id, title, trackNo, more = {}) => ({ id, title, trackNo, discNo: 1, suffix: "flac", size: 1000, duration: 200, artist: "Nell", ...more });
const CATALOG = [
  { id: "kb", name: "Tidal", artist: "Nell", year: 2010, tracks: SONGS.map((song, i) => online(`kb${i + 1}`, song.title, i + 1)) },
  { id: "kc", name: "Shoreline", artist: "Nell", year: 2012, tracks: [online("kc1", "Pier", 1, { suffix: "mp3", size: 4_194_304 }), online("kc2", "Tide", 2)] },
  { id: "kd", name: "Lone", artist: "Nell", year: 2013, tracks: [online("kd1", "Only", 1)] },
  { id: "kh", name: "Harbor", artist: "Nell", year: 2014, tracks: [online("kh1", "Quay", 1), online("kh2", "Mooring", 2)] },
];
// Written once the first tests are done, so that the links counted while starting are Tidal's alone.
const HARBOR = [
  { file: "Harbor/01.flac", title: "Quay", album: "Harbor", artist: "Nell", year: "2014", track: 1 },
  { file: "Harbor/02.flac", title: "Mooring", album: "Harbor", artist: "Nell", year: "2014", track: 2 },
];
let fake;
let program;
let browser;
let page;
const pageRequests = [];

const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
const localAlbum = (name = "Tidal") => sqlite(library, "SELECT album_id FROM tracks WHERE album = ? LIMIT 1", [name])[0]?.[0];

async function waitFor(check, what, ms = 60_000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    assert.ok(Date.now() < until, `waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// As "Check again" on the clean-up page does: the folders are read again for the files just written.
const rescan = () => page.evaluate(() => window.__SONVELLA__.invoke("library_rescan"));

async function openDelete(address, name) {
  await page.goto(`${program.origin}${address}`);
  await page.getByRole("button", { name: `More for ${name}` }).first().click();
  await page.getByRole("menuitem", { name: "Delete…" }).click();
  const dialog = page.getByRole("dialog", { name: `Delete ${name}?` });
  await dialog.getByRole("group", { name: "Where to delete it from" }).waitFor();
  return dialog;
}

before(async () => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "runs on a session bus with a keyring");
  mkdirSync(music);
  writeFlacFiles(music, SONGS);
  fake = await startFakePeer("kestle");
  await fake.control("catalog", { method: "POST", body: { albums: CATALOG } });
  for (const [i, song] of SONGS.slice(0, 11).entries()) {
    const path = join(music, song.file);
    await fake.control("held", { method: "POST", body: { sha256: sha256(path), size: statSync(path).size, trackId: `kb${i + 1}`, albumId: "kb" } });
  }
  program = await startProgram({
    env: {
      ...folders.env,
      SONVELLA_SERVER: fake.base,
      SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]),
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    },
  });
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  page = await browser.context.newPage();
  page.on("request", (request) => pageRequests.push(request.url()));
  await page.goto(program.address);
  const status = await page.evaluate(async () => (await fetch("/api/auth/signin", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ login: "ada", password: "correct horse" }),
  })).status);
  assert.equal(status, 200);
  await page.goto(`${program.origin}/library?type=albums&place=computer`);
  await page.getByRole("button", { name: "Add a folder" }).click();
  await waitFor(() => sqlite(library, "SELECT count(*) FROM tracks WHERE album_id != '' AND artist_id != ''")[0][0] === SONGS.length, "the scan");
  // The Kestle holds the files of eleven songs, which the program links once signed in. The twelfth
  // was linked once, but the Kestle holds no file of it as it is now: all twelve count as in both
  // places, and the check finds one of them not online.
  await waitFor(() => sqlite(library, "SELECT count(*) FROM links")[0][0] === 11, "the links of the files the Kestle holds");
  linkTrack(library, accountKey(fake.base, "ada"), { title: SONGS[11].title, online: "kb12", album: "kb" });
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await fake?.stop();
  folders.remove();
});

test("with 1 of 12 songs not in the Kestle, deleting it here is off from either copy's page and says why", TIMEOUT, async () => {
  for (const address of [`/albums/${localAlbum()}`, "/albums/kb"]) {
    const dialog = await openDelete(address, "Tidal");
    const here = dialog.getByRole("radio", { name: /Delete from this computer/ });
    assert.equal(await here.isDisabled(), true, address);
    await dialog.getByText("1 of 12 songs isn’t in your Kestle yet, so deleting it here would lose it. Add it to your Kestle first.").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
  }
});

test("Add to Kestle first closes the delete dialog and opens the put-online dialog for the album on this computer", TIMEOUT, async () => {
  const dialog = await openDelete("/albums/kb", "Tidal");
  await dialog.getByRole("button", { name: "Add to Kestle first" }).click();
  await dialog.waitFor({ state: "detached" });
  const add = page.getByRole("dialog", { name: "Add Tidal to your Kestle" });
  await add.getByRole("button", { name: "Cancel" }).waitFor();
  // It looks at the local album's files, whichever copy's page the delete was opened from.
  await waitFor(async () => (await add.getByText("Looking at the files…").count()) === 0, "the add dialog's summary");
  await add.getByRole("button", { name: "Cancel" }).click();
  await add.waitFor({ state: "detached" });
});

test("Delete everywhere whose Kestle deletion fails: the folder is in the Trash, the dialog says so, a new try deletes only the Kestle copy", TIMEOUT, async () => {
  await fake.control("faults", { method: "POST", body: { method: "DELETE", path: "/api/library/albums/kb",
    actions: [{ status: 500, body: JSON.stringify({ error: "The service is down" }) }] } });
  const dialog = await openDelete(`/albums/${localAlbum()}`, "Tidal");
  await dialog.getByRole("radio", { name: /Delete everywhere/ }).check();
  await dialog.getByLabel("Type delete to confirm").fill(" Delete ");
  await dialog.getByRole("button", { name: "Delete everywhere" }).click();
  await dialog.getByText("Moved Tidal to the Trash, but couldn't delete it from your Kestle: The service is down").waitFor();
  assert.ok(existsSync(join(folders.data, "Trash", "files", "Tidal", "01.flac")), "the album's folder is in $XDG_DATA_HOME/Trash/files");
  assert.equal(existsSync(join(music, "Tidal")), false);
  assert.equal(sqlite(library, "SELECT count(*) FROM tracks")[0][0], 0);

  // Only the Kestle copy is left to delete.
  await dialog.getByText("12 songs, 11.7 KB in your Kestle.").waitFor();
  const choices = await dialog.getByRole("radio").evaluateAll((inputs) => inputs.map((input) => input.labels[0].querySelector("strong").textContent));
  assert.deepEqual(choices, ["Delete from Kestle"]);
  await dialog.getByLabel("Type delete to confirm").fill("delete");
  await dialog.getByRole("button", { name: "Delete from Kestle" }).click();
  await page.getByText("Deleted Tidal from your Kestle").waitFor();
  const deletes = (await fake.control("log")).filter((entry) => entry.method === "DELETE" && entry.path === "/api/library/albums/kb");
  assert.equal(deletes.length, 2, "the failed deletion and the new try");
});

test("the last song of a Kestle album deleted from its menu takes the album with it and leaves its page", TIMEOUT, async () => {
  await page.goto(`${program.origin}/albums/kd`);
  await page.getByRole("button", { name: "More for Only" }).click();
  await page.getByRole("menuitem", { name: "Delete song…" }).click();
  const dialog = page.getByRole("dialog", { name: "Delete Only?" });
  await dialog.getByText("It’s the last song of its album, so the album goes too.").waitFor();
  assert.equal(await dialog.getByLabel("Type delete to confirm").count(), 0, "one song needs no word");
  await dialog.getByRole("button", { name: "Delete song" }).click();
  await page.getByText("Deleted Only from your Kestle").waitFor();
  await page.waitForURL(`${program.origin}/library?type=albums`);
  const sent = (await fake.control("log")).filter((entry) => entry.path === "/api/library/tracks" && entry.method === "DELETE");
  assert.deepEqual(sent.map((entry) => JSON.parse(entry.body)), [{ ids: ["kd1"] }]);
});

test("a new file for a song goes through the local origin though the service answers absolute addresses, and resumes with HEAD when cut off", TIMEOUT, async () => {
  // A little over one 8 MiB chunk of WAV, so that the upload takes two.
  const wav = join(folders.root, "Pier (better).wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "100", "sine", "330"]);
  await fake.control("reset", { method: "POST" });
  await fake.control("uploads/location", { method: "POST", body: { mode: "absolute" } });
  await fake.control("uploads/fault", { method: "POST", body: { action: "drop" } });
  pageRequests.length = 0;

  await page.goto(`${program.origin}/albums/kc`);
  await page.getByRole("button", { name: "More for Pier" }).click();
  await page.getByRole("menuitem", { name: "Replace file…" }).click();
  const dialog = page.getByRole("dialog", { name: "Replace the file of Pier" });
  await dialog.getByText("The file in your Kestle now (MP3, 3:20, 4 MB) is deleted.", { exact: false }).waitFor();
  const chooser = page.waitForEvent("filechooser");
  await dialog.getByRole("button", { name: "Choose file…" }).click();
  // A toast shows for a few seconds only, which a busy machine can miss: the page notes each one.
  await page.evaluate(() => {
    window.toastsSeen = [];
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll(".toast-text")) if (!window.toastsSeen.includes(toast.textContent)) window.toastsSeen.push(toast.textContent);
    }).observe(document.querySelector(".toasts"), { childList: true, subtree: true });
  });
  await (await chooser).setFiles(wav);
  await dialog.getByText("Done. Pier now plays from Pier (better).wav, with its plays, favorites and playlists as they were.").waitFor({ timeout: 60_000 });
  assert.ok((await page.evaluate(() => window.toastsSeen)).includes("Replaced the file of Pier"));

  // The first chunk was cut off after the service took it: the page asked where the upload stood
  // (HEAD) and sent only the rest.
  const tus = (await fake.control("log")).filter((entry) => entry.path.startsWith("/api/uploads"));
  const offsetOf = (entry) => entry.headers.find(([name]) => name.toLowerCase() === "upload-offset")?.[1];
  const last = tus.findLast((entry) => entry.method === "PATCH");
  assert.equal(tus[0].method, "POST");
  assert.ok(tus.slice(1, tus.indexOf(last)).some((entry) => entry.method === "HEAD"), "a HEAD before the last chunk");
  assert.equal(offsetOf(last), "8388608");
  assert.equal(last.bodyLength, statSync(wav).size - 8388608);
  const fakePort = new URL(fake.base).port;
  assert.deepEqual(pageRequests.filter((url) => new URL(url).port === fakePort), [], "the page never reaches the service itself");
  assert.ok(pageRequests.some((url) => url.startsWith(`${program.origin}/api/uploads/`)), "the chunks went to the local origin");
  const [upload] = await fake.control("uploads");
  assert.equal(upload.metadata.replace, "kc1");
  assert.deepEqual(readFileSync(upload.file), readFileSync(wav));
  const album = await page.evaluate(async () => (await fetch("/api/library/albums/kc")).json());
  assert.deepEqual(album.tracks.map((track) => [track.id, track.suffix]), [["kc1", "wav"], ["kc2", "flac"]], "the song keeps its id and takes the new file");
});

test("a Kestle album: a failed preview says why; its one option says what it deletes; a refused song deletion says why and looks again", TIMEOUT, async () => {
  await fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/library/albums/kc/delete-preview",
    actions: [{ status: 500, body: JSON.stringify({ error: "The library is busy" }) }] } });
  await page.goto(`${program.origin}/albums/kc`);
  await page.getByRole("button", { name: "More for Shoreline" }).first().click();
  await page.getByRole("menuitem", { name: "Delete…" }).click();
  let dialog = page.getByRole("dialog", { name: "Delete Shoreline?" });
  await dialog.getByText("The library is busy").waitFor();
  await dialog.getByRole("button", { name: "Close" }).click();

  dialog = await openDelete("/albums/kc", "Shoreline");
  assert.equal(await dialog.getByRole("radio", { name: "Delete from Kestle" }).isChecked(), true, "the only copy's option is chosen");
  await dialog.getByText("Deleted from your Kestle for good. There is no undo.").waitFor();
  for (const line of [
    "The songs and every earlier version of their files are deleted.",
    "Its plays, favorites and lyrics go with it.",
    "Songs saved offline in the Sonvella phone app are removed there too.",
    "Files you downloaded from it stay on this computer.",
  ]) await dialog.getByText(line, { exact: true }).waitFor();
  const submit = dialog.getByRole("button", { name: "Delete from Kestle" });
  assert.equal(await submit.isDisabled(), true, "not before the word is typed");
  // Faded while it waits for the word, but its label still reads against the button.
  assert.ok((await contrastOf(submit)) >= 3, `the waiting button's label has a contrast of ${await contrastOf(submit)}`);
  await dialog.getByRole("button", { name: "Cancel" }).click();

  await fake.control("faults", { method: "POST", body: { method: "DELETE", path: "/api/library/tracks",
    actions: [{ status: 500, body: JSON.stringify({ error: "The library is busy" }) }] } });
  const previews = async () => (await fake.control("log")).filter((entry) => entry.path === "/api/library/tracks/delete-preview").length;
  await page.getByRole("button", { name: "More for Tide" }).click();
  await page.getByRole("menuitem", { name: "Delete song…" }).click();
  const song = page.getByRole("dialog", { name: "Delete Tide?" });
  await song.getByText("Deleted from your Kestle for good. There is no undo.").waitFor();
  const before = await previews();
  await song.getByRole("button", { name: "Delete song" }).click();
  await song.getByText("The library is busy").waitFor();
  await waitFor(async () => (await previews()) > before, "the preview asked for again");
  await song.getByRole("button", { name: "Cancel" }).click();
  assert.equal((await fake.control("catalog")).find((album) => album.id === "kc").tracks.length, 2);
});

test("a song picked in the Kestle is deleted from the picking bar, and picking ends", TIMEOUT, async () => {
  await page.goto(`${program.origin}/library?type=songs&place=kestle&sort=name`);
  await page.getByRole("button", { name: "Select", exact: true }).click();
  await page.getByLabel("Pick Pier").check();
  await page.getByText("1 song picked").waitFor();
  await page.getByRole("toolbar", { name: "Picking" }).getByRole("button", { name: "Delete" }).click();
  // The bar knows the picked ids only, so the dialog counts the song.
  const dialog = page.getByRole("dialog", { name: "Delete 1 song?" });
  await dialog.getByRole("button", { name: /^Delete (song|1 song)$/ }).click();
  await page.getByText("Deleted 1 song from your Kestle").waitFor();
  // Tide is still listed, without tick boxes: the picking is over, not only emptied.
  await page.getByText("Tide", { exact: true }).first().waitFor();
  await page.getByRole("toolbar", { name: "Picking" }).waitFor({ state: "detached" });
  assert.equal(await page.getByLabel("Pick Tide").count(), 0);
  const sent = (await fake.control("log")).filter((entry) => entry.path === "/api/library/tracks" && entry.method === "DELETE");
  assert.deepEqual(JSON.parse(sent.at(-1).body), { ids: ["kc1"] });
});

test("an album on this computer whose every song is in the Kestle goes to the Trash and stays in the Kestle", TIMEOUT, async () => {
  // The Kestle holds both files, so the program links them once it has scanned the folder again.
  writeFlacFiles(music, HARBOR);
  for (const [i, song] of HARBOR.entries()) {
    const path = join(music, song.file);
    await fake.control("held", { method: "POST", body: { sha256: sha256(path), size: statSync(path).size, trackId: `kh${i + 1}`, albumId: "kh" } });
  }
  await rescan();
  await waitFor(() => sqlite(library, "SELECT count(*) FROM tracks JOIN links ON links.track_id = tracks.id WHERE album = 'Harbor' AND album_id != ''")[0][0] === 2,
    "Harbor scanned and linked");
  const dialog = await openDelete(`/albums/${localAlbum("Harbor")}`, "Harbor");
  const here = dialog.getByRole("radio", { name: /Delete from this computer/ });
  assert.equal(await here.isDisabled(), false, "every song is online");
  assert.equal(await here.isChecked(), false, "with both copies nothing is chosen at first");
  await dialog.getByText(/^Saves .+ on this computer\. The files go to the Trash, and every song stays in your Kestle\.$/).waitFor();
  await here.check();
  await dialog.getByText("The files leave this computer. Every song stays in your Kestle.").waitFor();
  for (const line of ["Its whole folder goes to the Trash, with everything in it.", "You can put them back from the Trash until you empty it."]) {
    await dialog.getByText(line, { exact: true }).waitFor();
  }
  assert.equal(await dialog.getByLabel("Type delete to confirm").count(), 0, "the Kestle keeps every song: no word to type");
  await dialog.getByRole("button", { name: "Move to Trash" }).click();
  await page.getByText("Moved Harbor to the Trash. All 2 songs are still in your Kestle.").waitFor();
  assert.ok(existsSync(join(folders.data, "Trash", "files", "Harbor", "01.flac")), "the album's folder is in the Trash");
  assert.equal(sqlite(library, "SELECT count(*) FROM tracks WHERE album = 'Harbor'")[0][0], 0);
  assert.equal((await fake.control("log")).filter((entry) => entry.method === "DELETE" && entry.path.startsWith("/api/library/albums/kh")).length, 0);
  assert.equal((await fake.control("catalog")).find((album) => album.id === "kh").tracks.length, 2, "the Kestle copy is whole");
});

test("an album whose songs left the library while its page was open: there is nothing of it to delete here", TIMEOUT, async () => {
  writeFlacFiles(music, [{ file: "Drift/01.flac", title: "Eddy", album: "Drift", artist: "Nell", year: "2015", track: 1 }]);
  // The folder watcher scans the new song in by itself; its scan must be over before the rows
  // go, or it would put them back.
  await waitFor(() => localAlbum("Drift"), "Drift scanned");
  await waitFor(async () => !(await page.evaluate(() => window.__SONVELLA__.invoke("library_status"))).scanning, "the scan's end");
  await page.goto(`${program.origin}/albums/${localAlbum("Drift")}`);
  await page.getByRole("button", { name: "More for Drift" }).first().waitFor();
  // Another program on this computer takes its songs out of library.db; the page still shows them.
  sqlite(library, "DELETE FROM tracks WHERE album = 'Drift'");
  await page.getByRole("button", { name: "More for Drift" }).first().click();
  await page.getByRole("menuitem", { name: "Delete…" }).click();
  const dialog = page.getByRole("dialog", { name: "Delete Drift?" });
  await dialog.getByText("There is nothing of it to delete here.").waitFor();
  assert.equal(await dialog.getByRole("radio").count(), 0, "no option to choose");
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });
});
