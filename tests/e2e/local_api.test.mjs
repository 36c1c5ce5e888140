// The local library API through the real program, headless, and curl: a scanned folder of real
// audio files answers its album, a track's file, its artist and its covers (a folder cover, a
// cover above a disc folder, and covers embedded in FLAC, MP3, M4A and Ogg files), and songs whose
// file names aren't UTF-8.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { scanFolder, sqlite, writeFlacFiles } from "./local_library.mjs";
import { startAndEnter } from "./origin_client.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const music = mkdtempSync(join(tmpdir(), "sonvella-local-api-music-"));
let running;
// One request to the origin with the session cookie: { status, headers (lower-case), body (latin1) }.
const request = (path, options) => running.request(path, options);

// The scanned rows, read from library.db as any SQLite client would.
function trackRows() {
  return sqlite(running, "SELECT id, album_id, artist_id, path FROM tracks")
    .map(([id, album_id, artist_id, path]) => ({ id, album_id, artist_id, path }));
}

function trackRow(pathEnd) {
  const row = trackRows().find((candidate) => candidate.path.endsWith(pathEnd));
  assert.ok(row, `scanned ${pathEnd}`);
  return row;
}

// Copied from an old disk in a Latin-1 locale: "café" and "cafè" differ in one byte that isn't UTF-8.
const latin1Names = [Buffer.from("caf\xe9.flac", "latin1"), Buffer.from("caf\xe8.flac", "latin1")];
const latin1File = (name) => Buffer.concat([Buffer.from(join(music, "latin1") + "/"), name]);

before(async () => {
  execFileSync(join(here, "..", "library", "api", "make_art_fixtures.sh"), [music]);
  mkdirSync(join(music, "latin1"));
  writeFlacFiles(join(music, "latin1"), [
    { file: "1.flac", title: "First", album: "Latin", artist: "Old Disk", track: 1 },
    { file: "2.flac", title: "Second", album: "Latin", artist: "Old Disk", track: 2 },
  ]);
  renameSync(join(music, "latin1", "1.flac"), latin1File(latin1Names[0]));
  renameSync(join(music, "latin1", "2.flac"), latin1File(latin1Names[1]));
  running = await startAndEnter({ env: { SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) }, encoding: "latin1" });
  await scanFolder(running);
}, { timeout: 60_000 });

after(async () => {
  await running?.stop();
  rmSync(music, { recursive: true, force: true });
});

test("a local album, a track's file and an artist in the service's shapes", async () => {
  const row = trackRow("folder_cover/song.flac");
  const album = await request(`/api/library/albums/${row.album_id}`);
  assert.equal(album.status, 200, album.body);
  assert.equal(album.headers["content-type"], "application/json; charset=utf-8");
  const detail = JSON.parse(album.body);
  assert.deepEqual(Object.keys(detail), ["album", "savingFiles", "tracks"]);
  assert.equal(detail.album.id, row.album_id);
  assert.equal(detail.album.location, "computer");
  assert.equal(detail.album.hasArt, true);
  assert.equal(detail.tracks[0].id, row.id);
  assert.equal(detail.tracks[0].contentType, "audio/flac");
  assert.match(detail.tracks[0].createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z$/);

  const file = await request(`/api/stream/${row.id}`, { headers: { Range: "bytes=0-3" } });
  assert.equal(file.status, 206);
  assert.equal(file.body, "fLaC");

  const artist = await request(`/api/library/artists/${row.artist_id}`);
  assert.equal(artist.status, 200, artist.body);
  const page = JSON.parse(artist.body);
  assert.equal(page.artist.id, row.artist_id);
  assert.equal(page.artist.location, "computer");
  assert.ok(page.albums.length >= 1);

  const list = await request("/api/library/albums?sort=name&limit=50");
  assert.equal(list.status, 200, list.body);
  const listed = JSON.parse(list.body).albums;
  assert.ok(listed.some((album) => album.id === row.album_id && album.place === "computer"));

  const refused = await request(`/api/library/albums/${row.album_id}`, { method: "DELETE" });
  assert.equal(refused.status, 400);
  assert.equal(JSON.parse(refused.body).code, "local");
});

test("covers: a folder file, a file above a disc folder, and pictures in FLAC, MP3, M4A and Ogg", async () => {
  const front = readFileSync(join(music, "folder_cover", "cover.jpg")).toString("latin1");
  // The untagged files of "embedded" make one album, so their own pictures are asked by track id.
  const cases = [
    ["folder_cover/song.flac", "album_id", "image/png", front],
    ["disc_album/CD1/song.flac", "album_id", "image/webp", null],
    ["embedded/front_and_back.flac", "id", "image/png", front],
    ["embedded/front.mp3", "id", "image/png", front],
    ["embedded/front.m4a", "id", "image/png", front],
    ["embedded/front.ogg", "id", "image/png", front],
  ];
  for (const [file, key, type, bytes] of cases) {
    const row = trackRow(file);
    const art = await request(`/api/art/${row[key]}?v=1&size=300`);
    assert.equal(art.status, 200, `${file}: ${art.body}`);
    assert.equal(art.headers["content-type"], type, file);
    if (bytes !== null) assert.equal(art.body, bytes, file);
  }
  const none = await request(`/api/art/${trackRow("disc_album/Bonus/song.flac").album_id}`);
  assert.equal(none.status, 404);
  assert.deepEqual(JSON.parse(none.body), { code: "not_found", error: "Not in your folders" });
});

test("two songs whose names aren't UTF-8 and differ in that byte are both listed and both play", async () => {
  const rows = sqlite(running, "SELECT id, album_id, title FROM tracks WHERE rel LIKE 'latin1/%' ORDER BY title");
  assert.deepEqual(rows.map(([, , title]) => title), ["First", "Second"]);
  const album = JSON.parse((await request(`/api/library/albums/${rows[0][1]}`)).body);
  assert.deepEqual(album.tracks.map((track) => track.title), ["First", "Second"]);
  for (const [[id], name] of rows.map((row, i) => [row, latin1Names[i]])) {
    const file = await request(`/api/stream/${id}`, { headers: { Range: "bytes=0-" } });
    assert.equal(file.status, 206, `${name.toString("latin1")}: ${file.status} ${file.body}`);
    assert.equal(file.body, readFileSync(latin1File(name)).toString("latin1"));
  }
});
