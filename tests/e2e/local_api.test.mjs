// The local library API through the real program, headless, and curl: a scanned folder of real
// audio files answers its album, a track's file, its artist and its covers (a folder cover, a
// cover above a disc folder, and covers embedded in FLAC, MP3, M4A and Ogg files).
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { invokeKeyOf, startProgram } from "./program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const music = mkdtempSync(join(tmpdir(), "sonvella-local-api-music-"));
let running;

function curl(args) {
  return new Promise((resolve, reject) => {
    execFile("curl", ["-sS", ...args], { encoding: "latin1", maxBuffer: 64 << 20 }, (error, stdout, stderr) =>
      error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(stdout),
    );
  });
}

// One request to the origin with the session cookie: { status, headers (lower-case), body (latin1) }.
async function request(path, { method = "GET", headers = {}, body } = {}) {
  const args = ["-b", running.jar, "-i", "-X", method, `${running.origin}${path}`];
  for (const [name, value] of Object.entries(headers)) args.push("-H", `${name}: ${value}`);
  if (body !== undefined) args.push("--data-binary", body);
  const raw = await curl(args);
  const split = raw.indexOf("\r\n\r\n");
  const [statusLine, ...headerLines] = raw.slice(0, split).split("\r\n");
  const parsed = {};
  for (const line of headerLines) {
    const colon = line.indexOf(":");
    parsed[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(statusLine.split(" ")[1]), headers: parsed, body: raw.slice(split + 4) };
}

async function invoke(name, args = {}) {
  const answer = await request(`/__ipc/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": running.key },
    body: JSON.stringify(args),
  });
  assert.equal(answer.status, 200, answer.body);
  return JSON.parse(answer.body);
}

// The scanned rows, read from library.db as any SQLite client would.
function trackRows() {
  const db = join(running.home, "data", "sonvella", "library.db");
  const script =
    "import json, sqlite3, sys\n" +
    "rows = sqlite3.connect(sys.argv[1]).execute('SELECT id, album_id, artist_id, path FROM tracks')\n" +
    "print(json.dumps([dict(zip(('id', 'album_id', 'artist_id', 'path'), r)) for r in rows]))";
  return JSON.parse(execFileSync("python3", ["-c", script, db], { encoding: "utf8" }));
}

function trackRow(pathEnd) {
  const row = trackRows().find((candidate) => candidate.path.endsWith(pathEnd));
  assert.ok(row, `scanned ${pathEnd}`);
  return row;
}

before(async () => {
  execFileSync(join(here, "..", "local_api", "make_art_fixtures.sh"), [music]);
  running = await startProgram({ env: { SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) } });
  const jar = join(running.home, "cookies");
  const status = await curl(["-c", jar, "-b", jar, "-o", "/dev/null", "-w", "%{http_code}", running.address]);
  assert.equal(status, "303");
  running.jar = jar;
  const page = await request("/");
  running.key = invokeKeyOf(page.body);
  assert.ok(running.key);
  assert.equal(await invoke("library_add_folder"), true);
  // The scan runs in the background; wait until it has read every file.
  for (let i = 0; i < 300; i++) {
    const progress = await invoke("library_status");
    // Done when every file is read and the rows are grouped into albums.
    if (!progress.scanning && progress.total > 0 && progress.done === progress.total) {
      const rows = trackRows();
      if (rows.length === progress.total && rows.every((row) => row.album_id !== "")) break;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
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
