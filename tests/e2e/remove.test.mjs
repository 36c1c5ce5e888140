// Removing a local album through sonvella-cli and the real dispatcher, signed out: the preview over
// scanned folder layouts (exact answers), and a removal into the freedesktop Trash of a private home
// on the music folder's file system.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { keptFolders } from "./program.mjs";
import { sqlite, writeFlacFiles } from "./local_library.mjs";

const CLI = process.env.SONVELLA_CLI;
const folders = keptFolders("sonvella-remove-e2e-");
const home = join(folders.root, "home");
const M = join(folders.root, "M");
const M2 = join(folders.root, "M2");
after(() => folders.remove());

function cli(clauses, dialogAnswers = []) {
  const environment = {
    ...process.env, ...folders.env, HOME: home, SONVELLA_SERVER: "http://127.0.0.1:9",
    SONVELLA_DIALOG_ANSWERS: JSON.stringify(dialogAnswers),
  };
  delete environment.DISPLAY;
  const args = clauses.flatMap(([name, value]) => ["invoke", name, JSON.stringify(value)]);
  return new Promise((resolve) => {
    execFile(CLI, args, { env: environment, encoding: "utf8" }, (error, stdout) =>
      resolve(stdout.trim().split("\n").filter(Boolean).map((line) => JSON.parse(line))));
  });
}
const answers = (lines) => lines.filter((line) => "answer" in line || "error" in line);
const albumId = (album) => sqlite({ home: folders.root }, "SELECT DISTINCT album_id FROM tracks WHERE album = ?", [album])[0][0];
const bytes = (...paths) => paths.reduce((sum, path) => sum + statSync(path).size, 0);

const song = (file, album, track) => ({ file, title: `${album} ${track}`, album, artist: "Artist", track: String(track) });

before(async () => {
  for (const folder of [home, M, M2]) mkdirSync(folder, { recursive: true });
  writeFlacFiles(M, [
    song("Artist/Own/01.flac", "Own", 1), song("Artist/Own/02.flac", "Own", 2),
    song("Artist/Mixed/01.flac", "Shared", 1), song("Artist/Mixed/x.flac", "Neighbour", 1),
    song("l1.flac", "Loose", 1), song("l2.flac", "Loose", 2),
    song("Discs/CD1/01.flac", "Discs", 1), song("Discs/CD2/01.flac", "Discs", 2),
    song("Discs2/CD1/01.flac", "Discs2", 1), song("Discs2/CD2/01.flac", "Discs2", 2), song("Discs2/bonus.flac", "Bonus", 1),
    song("Spread/01.flac", "Spread", 1),
  ]);
  writeFlacFiles(M2, [song("Spread/02.flac", "Spread", 2)]);
  writeFileSync(join(M, "Artist/Own/cover.jpg"), "not really a picture");
  writeFileSync(join(M, "Artist/Own/Own.log"), "rip log");
  if (!CLI) return;
  await cli([["library_add_folder", {}]], [M]);
  await cli([["library_add_folder", {}]], [M2]);
});

const skipWithoutCli = (t) => {
  if (CLI) return false;
  t.skip("needs SONVELLA_CLI: run it through CTest");
  return true;
};

test("the preview says what a removal would move, for every layout", { timeout: 60_000 }, async (t) => {
  if (skipWithoutCli(t)) return;
  const cases = [
    ["Own", { songs: 2, bytes: bytes(join(M, "Artist/Own/01.flac"), join(M, "Artist/Own/02.flac")), folder: join(M, "Artist/Own"), near: null }],
    ["Shared", { songs: 1, bytes: bytes(join(M, "Artist/Mixed/01.flac")), folder: null, near: join(M, "Artist/Mixed") }],
    ["Loose", { songs: 2, bytes: bytes(join(M, "l1.flac"), join(M, "l2.flac")), folder: null, near: M }],
    ["Discs", { songs: 2, bytes: bytes(join(M, "Discs/CD1/01.flac"), join(M, "Discs/CD2/01.flac")), folder: join(M, "Discs"), near: null }],
    ["Discs2", { songs: 2, bytes: bytes(join(M, "Discs2/CD1/01.flac"), join(M, "Discs2/CD2/01.flac")), folder: null, near: join(M, "Discs2") }],
    ["Spread", { songs: 2, bytes: bytes(join(M, "Spread/01.flac"), join(M2, "Spread/02.flac")), folder: null, near: folders.root }],
  ];
  const ids = cases.map(([album]) => albumId(album));
  const lines = answers(await cli([...ids.map((id) => ["library_remove_preview", { id }]),
    ["library_remove_preview", { id: "al-online-7" }]]));
  cases.forEach(([album, expected], i) => {
    // Keys in this order, as the page reads them.
    assert.equal(JSON.stringify(lines[i].answer), JSON.stringify({ ...expected, localAlbumId: ids[i] }), album);
  });
  assert.deepEqual(lines.at(-1), { answer: { songs: 0, bytes: 0, folder: null, near: null, localAlbumId: null } });
});

test("a removal moves the album folder into the Trash and its rows go", { timeout: 60_000 }, async (t) => {
  if (skipWithoutCli(t)) return;
  const id = albumId("Discs");
  const trackIds = sqlite({ home: folders.root }, "SELECT id FROM tracks WHERE album_id = ? ORDER BY path", [id]).map(([track]) => track);
  const lines = await cli([["library_remove_album", { id, keepInKestle: false }]]);
  assert.deepEqual(answers(lines), [{ answer: trackIds }]);
  assert.deepEqual(lines.filter((line) => line.event).map((line) => line.event), ["library-changed", "online"]);

  const trash = join(folders.data, "Trash");
  assert.ok(existsSync(join(trash, "files", "Discs", "CD2", "01.flac")));
  assert.match(readFileSync(join(trash, "info", "Discs.trashinfo"), "utf8"), new RegExp(`^Path=${join(M, "Discs")}$`, "m"));
  assert.ok(!existsSync(join(M, "Discs")));
  assert.deepEqual(sqlite({ home: folders.root }, "SELECT count(*) FROM tracks WHERE album_id = ?", [id]), [[0]]);
  assert.ok(readdirSync(M).includes("Discs2"), "the rest of the music folder stays");

  const signedOut = answers(await cli([["library_remove_album", { id: albumId("Own"), keepInKestle: true }]]));
  assert.deepEqual(signedOut, [{ error: "Sign in to check your Kestle" }]);
  assert.deepEqual(answers(await cli([["library_kestle_check", { id: albumId("Own") }]])), [{ error: "Sign in to check your Kestle" }]);
  assert.ok(existsSync(join(M, "Artist/Own/01.flac")));
});
