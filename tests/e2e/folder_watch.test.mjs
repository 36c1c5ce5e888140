// The library follows its music folders by itself: the real program, headless, with a scanned
// music folder, while files are copied, moved, retagged and deleted in it by other programs, a CD
// is ripped into it, and the folder itself goes away and comes back. No command is sent after the
// folders are added; each change must show in the album list and on the event stream within the
// quiet period and a scan, and changes below hidden names start no scan. Things that aren't music
// files (a named pipe, a huge file with nothing in it) hold neither the scan nor the program's stop.
// A subfolder that can't be read at first, or can be read but not searched, is followed once it can
// be, with what lies below it (as a user without root's rights meets it).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, cpSync, mkdirSync, mkdtempSync, renameSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { eventStream } from "./event_stream.mjs";
import { startFakePeer } from "./fake_peer.mjs";
import { invokeOnceOpen, sqlite, writeFlacFiles } from "./local_library.mjs";
import { enterOrigin, startAndEnter } from "./origin_client.mjs";
import { programBinary, startProgram, timedStop, waitFor } from "./program.mjs";

// The quiet period after the last change, plus a scan of a few files on a busy machine.
const LISTED_WITHIN_MS = 15_000;
// Long enough for a scan to have started had a change asked for one: the quiet period and a margin.
const NO_SCAN_FOR_MS = 5_000;
const DEMO_DISC = join(dirname(fileURLToPath(import.meta.url)), "discs", "demo.json");

const root = mkdtempSync(join(tmpdir(), "sonvella-folder-watch-"));
const music = join(root, "music");
const later = join(root, "later");
const staging = join(root, "staging");
let program;
let stream;
const fakes = {};

const song = (file, album, track) => ({ file, title: `${album} ${track}`, album, artist: "Band", track });

// The local albums by name, with their number of songs.
async function albums(of = program) {
  const { albums: listed } = await of.getJson("/api/library/albums?sort=name&limit=500");
  return Object.fromEntries(listed.map((album) => [album.name, album.trackCount]));
}

async function scanIdle(of = program) {
  return !(await of.invoke("library_status")).scanning;
}

// The program sends nothing until an event comes, and on a busy machine the stream may open only
// after a scan told its events: a rescan tells them again, until one has come through and the
// stream is known to be open.
async function untilStreamOpen(of, stream) {
  await waitFor(async () => {
    if (stream.events().some((event) => event.event === "library")) return true;
    if (await scanIdle(of)) await of.invoke("library_rescan");
    return false;
  }, "the event stream", 30_000);
}

before(async () => {
  for (const folder of [music, later, staging]) mkdirSync(folder);
  writeFlacFiles(music, [song("First/01.flac", "First", 1)]);
  writeFlacFiles(staging, [
    song("Copied/01.flac", "Copied", 1), song("Copied/02.flac", "Copied", 2),
    song("Moved/Disc 1/01.flac", "Moved", 1),
    song("loose/03.flac", "Copied", 3),
    song("loose/later.flac", "Later", 1),
    song("loose/hidden.flac", "Hidden", 1),
    song("Back/01.flac", "Back", 1), song("loose/back.flac", "Back", 2),
    song("Odd/01.flac", "Odd", 1),
  ]);
  for (const name of ["musicbrainz", "cover_art", "ctdb"]) fakes[name] = await startFakePeer(name);
  program = await startAndEnter({ env: {
    SONVELLA_DIALOG_ANSWERS: JSON.stringify([music, later]),
    SONVELLA_DISC_IMAGE: DEMO_DISC,
    SONVELLA_MUSICBRAINZ_URL: `${fakes.musicbrainz.base}/ws/2`,
    SONVELLA_COVER_ART_URL: fakes.cover_art.base,
    SONVELLA_CTDB_URL: `${fakes.ctdb.base}/lookup2.php`,
  } });
  stream = eventStream(program);
  assert.equal(await invokeOnceOpen(program, "library_add_folder"), true);
  await untilStreamOpen(program, stream);
  await waitFor(async () => (await scanIdle()) && (await albums()).First === 1, "the first scan");
}, { timeout: 60_000 });

after(async () => {
  stream?.close();
  await program?.stop();
  for (const fake of Object.values(fakes)) await fake.stop();
  rmSync(root, { recursive: true, force: true });
});

// Makes the change, then waits until the album list shows `expected` (names to song counts, null
// for an album that is gone) and a scan's "library" and "library-changed" came after the change;
// answers the milliseconds that took. `on`: another program and its event stream.
async function expectFollowed(change, expected, on = { program, stream }) {
  const from = on.stream.events().length;
  const started = Date.now();
  change();
  let seen = {};
  await waitFor(async () => {
    seen = await albums(on.program);
    const names = on.stream.events().slice(from).map((event) => event.event);
    return Object.entries(expected).every(([name, count]) => (seen[name] ?? null) === count) &&
      names.includes("library") && names.includes("library-changed");
  }, () => `${JSON.stringify(expected)} listed (listed: ${JSON.stringify(seen)})`, LISTED_WITHIN_MS);
  return Date.now() - started;
}

test("changes made by other programs are listed by themselves; hidden ones and removed folders start no scan", { timeout: 180_000 }, async (t) => {
  const changes = [
    ["an album copied in", () => cpSync(join(staging, "Copied"), join(music, "Copied"), { recursive: true }), { Copied: 2 }],
    // A folder moved in arrives whole, its own sub-folder included.
    ["an album moved in", () => renameSync(join(staging, "Moved"), join(music, "Moved")), { Moved: 1 }],
    ["a song copied into an album", () => cpSync(join(staging, "loose/03.flac"), join(music, "Copied/03.flac")), { Copied: 3 }],
    ["a song retagged in place", () => execFileSync("metaflac", ["--remove-tag=ALBUM", "--set-tag=ALBUM=Retagged",
      join(music, "Moved/Disc 1/01.flac")]), { Retagged: 1, Moved: null }],
    ["a song deleted", () => rmSync(join(music, "Copied/02.flac")), { Copied: 2 }],
  ];
  for (const [name, change, expected] of changes)
    t.diagnostic(`${name}: listed after ${await expectFollowed(change, expected)} ms`);

  // A folder added while the program runs is watched from then on.
  assert.equal(await program.invoke("library_add_folder"), true);
  await waitFor(scanIdle, "the added folder's scan");
  const dropped = await expectFollowed(() => cpSync(join(staging, "loose/later.flac"), join(later, "later.flac")), { Later: 1 });
  t.diagnostic(`a song dropped into a folder added at runtime: listed after ${dropped} ms`);

  // Kept copies and the tag writer's temporary files lie below hidden names; a folder taken out of
  // the library is no longer watched.
  await waitFor(scanIdle, "the scans to end");
  const removedFrom = stream.events().length;
  assert.equal(await program.invoke("library_remove_folder", { path: later }), null);
  await waitFor(() => stream.events().slice(removedFrom).some((event) => event.event === "library-changed"), "the removal's event");
  const quietFrom = stream.events().length;
  const before = await albums();
  mkdirSync(join(music, ".sonvella/versions/loct0"), { recursive: true });
  cpSync(join(staging, "loose/hidden.flac"), join(music, ".sonvella/versions/loct0/1-01.flac"));
  cpSync(join(staging, "loose/hidden.flac"), join(music, "Copied/.01.sonvella-tmp.flac"));
  writeFileSync(join(music, "First/.01.flac.sonvella-restore"), "");
  cpSync(join(staging, "loose/hidden.flac"), join(later, "removed.flac"));
  await new Promise((resolve) => setTimeout(resolve, NO_SCAN_FOR_MS));
  assert.deepEqual(stream.events().slice(quietFrom).map((event) => event.event), [], "no scan for hidden changes or a removed folder");
  assert.deepEqual(await albums(), before);
});

test("a CD ripped into the music folder is listed by itself", { timeout: 240_000 }, async (t) => {
  await waitFor(scanIdle, "the scans to end");
  assert.equal(await program.invoke("save_settings", { settings: { folder: music, ejectWhenDone: false } }), null);
  const { albums: [album] } = await program.invoke("load_disc", { driveId: "image:demo" });
  const from = stream.events().length;
  assert.equal(await program.invoke("start_rip", { album, tracks: [] }), null);
  const isFinished = (event, index) => index >= from && event.event === "rip-finished";
  await waitFor(() => stream.events().some(isFinished), "the rip to finish", 200_000);
  const at = stream.events().findIndex(isFinished);
  const finished = stream.events()[at];
  assert.equal(finished.payload.type, "done", finished.text);
  const done = Date.now();
  const count = finished.payload.report.tracks.length;
  let seen = {};
  await waitFor(async () => {
    seen = await albums();
    return seen[album.title] === count && stream.events().slice(at).some((event) => event.event === "library-changed");
  }, () => `${album.title} listed with ${count} songs (listed: ${JSON.stringify(seen)})`, LISTED_WITHIN_MS);
  t.diagnostic(`a ripped album: listed within ${Date.now() - done} ms of "rip-finished" reaching the test`);
});

test("a music folder that goes away and comes back is followed again by itself", { timeout: 120_000 }, async (t) => {
  await waitFor(scanIdle, "the scans to end");
  // Gone, as an unplugged disk is: a scan finds it missing.
  await expectFollowed(() => rmSync(music, { recursive: true }), {});
  // Back as new folders and files, then a song dropped into it.
  const back = await expectFollowed(() => {
    mkdirSync(music);
    cpSync(join(staging, "Back"), join(music, "Back"), { recursive: true });
  }, { Back: 1 });
  t.diagnostic(`the music folder made again: listed after ${back} ms`);
  const dropped = await expectFollowed(() => cpSync(join(staging, "loose/back.flac"), join(music, "Back/02.flac")), { Back: 2 });
  t.diagnostic(`a song dropped into the folder that came back: listed after ${dropped} ms`);
});

test("a named pipe and a huge empty file hold neither the scan nor the stop", { timeout: 120_000 }, async (t) => {
  await waitFor(scanIdle, "the scans to end");
  const odd = join(music, "Odd");
  // The pipe is no song and gets no row; the sparse file is given up as damaged, as any file
  // without audio is, and its row says so.
  const from = stream.events().length;
  const started = Date.now();
  cpSync(join(staging, "Odd"), odd, { recursive: true });
  execFileSync("mkfifo", [join(odd, "02.flac")]);
  writeFileSync(join(odd, "03.flac"), "");
  truncateSync(join(odd, "03.flac"), 100 * 2 ** 30);
  let rows = [];
  await waitFor(() => {
    rows = sqlite(program, "SELECT rel, error FROM tracks WHERE rel LIKE 'Odd/%' ORDER BY rel");
    return rows.length > 0 && stream.events().slice(from).some((event) => event.event === "library-changed");
  }, () => `the album's rows (${JSON.stringify(rows)})`, LISTED_WITHIN_MS);
  assert.deepEqual(rows, [["Odd/01.flac", null], ["Odd/03.flac", "The file is damaged or isn't audio"]]);
  t.diagnostic(`an album with a named pipe and a 100 GiB sparse file: scanned after ${Date.now() - started} ms`);
  // A stop while a scan reads another huge file ends at once.
  const scanFrom = stream.events().length;
  writeFileSync(join(odd, "04.mp3"), "");
  truncateSync(join(odd, "04.mp3"), 100 * 2 ** 30);
  await waitFor(() => stream.events().slice(scanFrom).some((event) => event.event === "library"), "the scan to start");
  stream.close();
  t.diagnostic(`stopped in ${await timedStop(program)} ms`);
  program = undefined;
});

test("a subfolder that can't be read at first is followed once it can be", { timeout: 120_000 }, async (t) => {
  // Root reads every folder whatever its permissions: this program runs without that right, as the
  // program of a user without root does.
  const wrapper = join(root, "sonvella-as-a-user");
  writeFileSync(wrapper, `#!/bin/sh\nexec setpriv --bounding-set=-dac_override,-dac_read_search -- ${JSON.stringify(programBinary())}\n`,
    { mode: 0o755 });
  const folder = join(root, "permissions");
  mkdirSync(folder);
  writeFlacFiles(folder, [song("Open/01.flac", "Open", 1), song("Shut/01.flac", "Shut", 1),
    song("Half/Inner/01.flac", "Half", 1)]);
  chmodSync(join(folder, "Shut"), 0o000);
  // Its names can be read, but nothing below them reached.
  chmodSync(join(folder, "Half"), 0o644);
  const user = await enterOrigin(await startProgram({ bin: wrapper, env: { SONVELLA_DIALOG_ANSWERS: JSON.stringify([folder]) } }));
  const userStream = eventStream(user);
  try {
    assert.equal(await invokeOnceOpen(user, "library_add_folder"), true);
    await waitFor(async () => (await scanIdle(user)) && JSON.stringify(await albums(user)) === JSON.stringify({ Open: 1 }),
      "the first scan, without the folder it can't read");
    await untilStreamOpen(user, userStream);
    const on = { program: user, stream: userStream };
    // Each made readable as a user would, not below it (no chmod -R).
    const readable = await expectFollowed(() => {
      chmodSync(join(folder, "Shut"), 0o755);
      chmodSync(join(folder, "Half"), 0o755);
    }, { Open: 1, Shut: 1, Half: 1 }, on);
    t.diagnostic(`the folders made readable: listed after ${readable} ms`);
    const dropped = await expectFollowed(() => cpSync(join(staging, "Copied/01.flac"), join(folder, "Shut/02.flac")),
      { Open: 1, Shut: 1, Half: 1, Copied: 1 }, on);
    t.diagnostic(`a song dropped into it: listed after ${dropped} ms`);
    const below = await expectFollowed(() => cpSync(join(staging, "Odd/01.flac"), join(folder, "Half/Inner/02.flac")),
      { Open: 1, Shut: 1, Half: 1, Copied: 1, Odd: 1 }, on);
    t.diagnostic(`a song dropped into a subfolder of the one that couldn't be searched: listed after ${below} ms`);
  } finally {
    userStream.close();
    chmodSync(join(folder, "Shut"), 0o755);
    chmodSync(join(folder, "Half"), 0o755);
    await user.stop();
  }
});
