// Huge files in a music folder, met by what reads library files besides the scan: the real program,
// headless, with a 100 GiB sparse file that holds nothing named like a song, and one that starts as
// a real song and goes on for 100 GiB. An album's cover beside the first answers at once; the online
// lookup and the Kestle check, signed in, hash no file the scan found damaged, and the lookup leaves
// a long hash at once when the program stops. Either way the stop ends the program by itself, long before the harness would
// kill it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, truncateSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { startFakePeer } from "./fake_peer.mjs";
import { invokeOnceOpen, sqlite, writeFlacFiles } from "./local_library.mjs";
import { requestsOf, startOnline, until } from "./online_run.mjs";
import { startAndEnter } from "./origin_client.mjs";
import { keptFolders, timedStop } from "./program.mjs";

const HUGE = 100 * 2 ** 30;
// A stop asked while a long read runs: the program ends within this, where reading the rest of a
// huge file took a minute.
const STOPPED_WITHIN_MS = 3_000;
const COVER = Buffer.from("\xff\xd8\xff\xe0 a cover", "latin1");

const root = mkdtempSync(join(tmpdir(), "sonvella-huge-files-"));
after(() => rmSync(root, { recursive: true, force: true }));

function hugeSparseFile(path) {
  writeFileSync(path, "");
  truncateSync(path, HUGE);
}

test("the cover of an album beside a huge empty file answers at once, and a stop then ends the program", { timeout: 120_000 }, async (t) => {
  const music = join(root, "covers");
  mkdirSync(join(music, "Huge"), { recursive: true });
  writeFileSync(join(music, "Huge/cover.jpg"), COVER);
  hugeSparseFile(join(music, "Huge/01.flac"));
  const program = await startAndEnter({ env: { SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) }, encoding: "latin1" });
  try {
    assert.equal(await invokeOnceOpen(program, "library_add_folder"), true);
    let rows = [];
    await until("the scan of the huge file", async () => {
      rows = sqlite(program, "SELECT album_id, has_art, error FROM tracks");
      return rows.length === 1 && rows[0][0] !== "" && !(await program.invoke("library_status")).scanning;
    }, { seconds: 30 });
    const [[album, hasArt, error]] = rows;
    // Its cover lies beside it, so its embedded pictures are looked at first.
    assert.deepEqual([hasArt, error], [1, "The file is damaged or isn't audio"]);

    const asked = Date.now();
    const reply = await program.request(`/api/art/${album}`);
    const answered = Date.now() - asked;
    t.diagnostic(`the cover answered in ${answered} ms`);
    assert.equal(reply.status, 200);
    assert.equal(reply.headers["content-type"], "image/jpeg");
    assert.equal(reply.body, COVER.toString("latin1"));
    assert.ok(answered < 5_000, `the cover answered in ${answered} ms`);

    // The album wall asks for covers by itself: a stop right after such a request ends at once.
    const pending = program.request(`/api/art/${album}?v=2`).catch(() => null);
    const took = await timedStop(program);
    await pending;
    t.diagnostic(`stopped in ${took} ms`);
    assert.ok(took < STOPPED_WITHIN_MS, `stopped in ${took} ms`);
  } finally {
    await program.stop();
  }
});

test("the online lookup and the Kestle check hash no damaged file, and a stop ends a long hash at once", { timeout: 180_000 }, async (t) => {
  const kept = keptFolders("sonvella-huge-lookup-");
  const music = join(kept.root, "music");
  const fake = await startFakePeer("kestle");
  let run;
  try {
    // In path order: the damaged file, a song, then the song that goes on for 100 GiB.
    mkdirSync(music);
    writeFlacFiles(music, [
      { file: "Band/01.flac", title: "One", album: "Long", artist: "Band", track: 1 },
      { file: "Band/02.flac", title: "Two", album: "Long", artist: "Band", track: 2 },
    ]);
    truncateSync(join(music, "Band/02.flac"), HUGE);
    mkdirSync(join(music, "Another"));
    hugeSparseFile(join(music, "Another/01.flac"));
    // Written an hour ago: a hash made within a file's last-modified second isn't kept.
    const hourAgo = new Date(Date.now() - 3_600_000);
    for (const file of ["Band/01.flac", "Band/02.flac", "Another/01.flac"]) utimesSync(join(music, file), hourAgo, hourAgo);

    run = await startOnline({ fake, kept, music });
    assert.equal(await invokeOnceOpen(run.program, "library_add_folder"), true);
    await until("the scan", async () => !(await run.program.invoke("library_status")).scanning &&
      run.query("SELECT count(*) FROM tracks WHERE album_id != ''")[0][0] === 3, { seconds: 60 });
    assert.deepEqual(run.query("SELECT rel, error FROM tracks ORDER BY path"), [
      ["Another/01.flac", "The file is damaged or isn't audio"],
      ["Band/01.flac", null],
      ["Band/02.flac", null],
    ]);
    assert.equal((await run.program.signIn()).status, 200);
    // The song is hashed first: the worker is then on the long one.
    await until("the song's hash", () => run.query("SELECT count(*) FROM hashes WHERE path = ?", [join(music, "Band/01.flac")])[0][0] === 1,
      { seconds: 30 });
    // The album page, its menu and the Delete dialog ask the check by themselves: beside the damaged
    // file it answers at once, where hashing it took minutes of processor time.
    const [[damagedAlbum]] = run.query("SELECT album_id FROM tracks WHERE rel = 'Another/01.flac'");
    const asked = Date.now();
    const check = await Promise.race([
      run.program.invoke("library_kestle_check", { id: damagedAlbum }),
      new Promise((resolve) => setTimeout(() => resolve("no answer within 60 s"), 60_000)),
    ]);
    const answered = Date.now() - asked;
    t.diagnostic(`the Kestle check answered in ${answered} ms`);
    assert.deepEqual(check, { songs: 1, inKestle: 0, uploading: 0, localAlbumId: damagedAlbum });
    assert.ok(answered < 20_000, `the Kestle check answered in ${answered} ms`);

    const took = await timedStop(run.program);
    t.diagnostic(`stopped in ${took} ms while hashing the 100 GiB song`);
    assert.ok(took < STOPPED_WITHIN_MS, `stopped in ${took} ms`);
    assert.deepEqual(run.query("SELECT path FROM hashes"), [[join(music, "Band/01.flac")]], "only the song was hashed");
    assert.deepEqual(requestsOf(await fake.control("log"), "POST", "/api/library/link"), [], "no lookup was sent half-done");
  } finally {
    await run?.stop();
    await fake.stop();
    kept.remove();
  }
});
