// Tag edits of a local album through the real program, headless, and curl: an album PATCH writes
// every FLAC file (read back with metaflac), keeps each old file whole beside its row, leaves the
// music as it was (ffmpeg's checksum of the audio), and one undo puts every byte back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, before, test } from "node:test";
import { scanFolder, sqlite, writeFlacFiles } from "./local_library.mjs";
import { startAndEnter } from "./origin_client.mjs";

const music = mkdtempSync(join(tmpdir(), "sonvella-tag-edit-music-"));
let running;

const songs = [1, 2, 3].map((track) => ({
  file: `Album/0${track}.flac`, title: `Song ${track}`, album: "Old", artist: "Band", year: "2001-05-03", track,
}));

const tag = (path, name) => execFileSync("metaflac", [`--show-tag=${name}`, path], { encoding: "utf8" }).trim();
const audioSum = (path) =>
  execFileSync("ffmpeg", ["-loglevel", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"], { encoding: "utf8" });
const rows = () => sqlite(running, "SELECT id, album_id, path FROM tracks ORDER BY path")
  .map(([id, album_id, path]) => ({ id, album_id, path }));
const json = (body) => ({ method: "PATCH", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

before(async () => {
  writeFlacFiles(music, songs);
  running = await startAndEnter({ env: { SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) }, encoding: "latin1" });
  await scanFolder(running, { tracks: 3 });
}, { timeout: 60_000 });

after(async () => {
  await running?.stop();
  rmSync(music, { recursive: true, force: true });
});

test("an album edit writes every file, keeps each old one, and one undo takes it back", async () => {
  const before = rows();
  const oldBytes = before.map(({ path }) => readFileSync(path));
  const oldSums = before.map(({ path }) => audioSum(path));
  const album = before[0].album_id;

  const edited = await running.request(`/api/library/albums/${album}`,
    json({ name: "New", year: 1999, tags: { label: "L", releaseType: " Album " } }));
  assert.equal(edited.status, 200, edited.body);
  const detail = JSON.parse(edited.body);
  assert.notEqual(detail.album.id, album, "a new title files the album under a new id");
  assert.equal(detail.album.id, rows()[0].album_id);
  assert.equal(detail.tracks.length, 3);

  for (const [i, { id, path }] of before.entries()) {
    assert.equal(tag(path, "ALBUM"), "ALBUM=New");
    assert.equal(tag(path, "DATE"), "DATE=1999-05-03");
    assert.equal(tag(path, "LABEL"), "LABEL=L");
    assert.equal(tag(path, "RELEASETYPE"), "RELEASETYPE=album");
    assert.equal(audioSum(path), oldSums[i]);
    const folder = join(music, ".sonvella", "versions", id);
    const copies = readdirSync(folder);
    assert.equal(copies.length, 1);
    assert.deepEqual(readFileSync(join(folder, copies[0])), oldBytes[i]);
  }
  const versions = sqlite(running, "SELECT track_id, edit_id, copy, original FROM versions");
  assert.equal(versions.length, 3);
  assert.equal(new Set(versions.map(([, edit]) => edit)).size, 1);
  for (const [id, edit, copy, original] of versions)
    assert.equal(copy, join(music, ".sonvella", "versions", id, `${edit}-${basename(original)}`));

  const undone = await running.request(`/api/library/albums/${detail.album.id}/match/undo`, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  assert.equal(undone.status, 200, JSON.stringify(undone));
  const answer = JSON.parse(undone.body);
  assert.deepEqual(Object.keys(answer), ["album", "match"]);
  assert.equal(answer.album.album.id, album);
  assert.equal(answer.match.status, "none");
  before.forEach(({ path }, i) => assert.deepEqual(readFileSync(path), oldBytes[i]));
  assert.deepEqual(sqlite(running, "SELECT count(*) FROM versions"), [[0]]);
  assert.deepEqual(readdirSync(join(music, ".sonvella", "versions")), []);

  const again = await running.request(`/api/library/albums/${album}/match/undo`, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  assert.equal(again.status, 400);
  assert.deepEqual(JSON.parse(again.body), { code: "local", error: "Nothing to undo" });
});

test("edit bodies the program refuses, each before any file changes", async () => {
  const album = rows()[0].album_id;
  const track = rows()[0].id;
  const cases = [
    [`/api/library/albums/${album}`, { tags: "x" }, "tags must be an object"],
    [`/api/library/albums/${album}`, { tags: { zzz: 1, label: 7 } }, "label must be text"],
    [`/api/library/albums/${album}`, { tags: { label: "x".repeat(501) } }, "label is too long (at most 500 characters)"],
    [`/api/library/albums/${album}`, { tags: { composer: "A" } }, "composer isn't one of an album's tags"],
    [`/api/library/albums/${album}`, { tags: { originalYear: 10000 } }, "originalYear must be a year"],
    [`/api/library/albums/${album}`, { tags: { compilation: "yes" } }, "compilation must be true or false"],
    [`/api/library/tracks/${track}`, { tags: { label: "L" } }, "label isn't one of a song's tags"],
    [`/api/library/tracks/${track}`, { tags: { compilation: true } }, "compilation isn't one of a song's tags"],
    ["/api/library/albums/loca000000000000000000000000", {}, "Album not found"],
  ];
  const files = rows().map(({ path }) => readFileSync(path));
  for (const [path, body, error] of cases) {
    const reply = await running.request(path, json(body));
    assert.equal(reply.status, 400, `${path} ${JSON.stringify(body)}`);
    assert.deepEqual(JSON.parse(reply.body), { code: "local", error });
  }
  rows().forEach(({ path }, i) => assert.deepEqual(readFileSync(path), files[i]));
  assert.deepEqual(sqlite(running, "SELECT count(*) FROM versions"), [[0]]);
});

test("new cover art: sizes outside 100 bytes to 25 MiB are refused, a PNG becomes the front cover", async () => {
  const album = rows()[0].album_id;
  const put = (body) => running.request(`/api/library/albums/${album}/art`, {
    method: "PUT", headers: { "Content-Type": "application/octet-stream", Expect: "" }, body });
  for (const size of [99, 26_214_401]) {
    const reply = await put(`@${writeBytes(size)}`);
    assert.equal(reply.status, 400, `${size} bytes`);
    assert.deepEqual(JSON.parse(reply.body), { code: "local", error: "That image can't be used" });
  }
  const png = join(music, "cover.png");
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", png]);
  const reply = await put(`@${png}`);
  assert.equal(reply.status, 200, reply.body);
  assert.equal(JSON.parse(reply.body).hasArt, true);
  for (const { path } of rows()) {
    const list = execFileSync("metaflac", ["--list", "--block-type=PICTURE", path], { encoding: "utf8" });
    assert.match(list, /type: 3 \(Cover \(front\)\)/);
    assert.match(list, /MIME type: image\/png/);
  }
});

function writeBytes(size) {
  const path = join(music, `bytes-${size}`);
  execFileSync("sh", ["-c", `head -c ${size} /dev/zero > '${path}'`]);
  return path;
}
