// The program's local library from outside: folders of short real FLAC files to scan, the scan
// started and waited for through the commands, and library.db and the offline index read and
// written as any other program on the machine could.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { python } from "./program.mjs";

const SCAN_POLLS = 300;
const SCAN_POLL_MS = 100;

/**
 * Writes each song { file, title, album, artist, year?, genre?, track, disc? } under `folder` as a fifth of
 * a second of tone, tagged with its fields (the artist is the album artist too).
 */
export function writeFlacFiles(folder, songs) {
  const tone = join(folder, "tone.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", tone, "synth", "0.2", "sine", "440"]);
  for (const song of songs) {
    const path = join(folder, song.file);
    mkdirSync(dirname(path), { recursive: true });
    execFileSync("flac", ["-s", "-f", "-o", path, tone]);
    const tags = { TITLE: song.title, ALBUM: song.album, ARTIST: song.artist, ALBUMARTIST: song.artist,
      DATE: song.year, GENRE: song.genre, TRACKNUMBER: song.track, DISCNUMBER: song.disc };
    const set = Object.entries(tags).filter(([, value]) => value !== undefined);
    execFileSync("metaflac", set.map(([name, value]) => `--set-tag=${name}=${value}`).concat(path));
  }
  rmSync(tone);
}

// As the program names an account: SHA-1 of the server address, a newline and the user name.
export const accountKey = (server, username) =>
  createHash("sha1").update(`${server}\n${username}`).digest("hex").slice(0, 16);

const programData = (program) => join(program.home, "data", "sonvella");

/**
 * Runs one statement on library.db through Python's sqlite3; returns its rows. `from` is a started
 * program (its own library.db) or `{ databasePath }`, a database file named directly, as the crash
 * tests and benchmarks read one between a program's runs. The timeout and buffer are generous: a scan
 * may hold the write lock for a while, and a whole table of paths can run to many MiB.
 */
export function sqlite(from, statement, params = []) {
  const script =
    "import json, sqlite3, sys\n" +
    "db = sqlite3.connect(sys.argv[1], timeout=30)\n" +
    "rows = db.execute(sys.argv[2], json.loads(sys.argv[3])).fetchall()\n" +
    "db.commit()\n" +
    "print(json.dumps(rows))";
  const db = from.databasePath ?? join(programData(from), "library.db");
  return JSON.parse(execFileSync(python, ["-c", script, db, statement, JSON.stringify(params)], { encoding: "utf8", maxBuffer: 256 << 20 }));
}

// The library opens in the background after start: until it has, commands answer that it isn't ready.
export async function invokeOnceOpen(program, name, args) {
  for (let i = 0; ; i++) {
    try {
      return await program.invoke(name, args);
    } catch (error) {
      if (i >= 100 || !String(error?.message).includes("The library isn't ready")) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

/**
 * Adds the folder the program's dialog answers with (an entered program, see origin_client.mjs)
 * and waits until the scan has read every file, `tracks` of them where given, and grouped each into
 * an album and an artist. The scan runs in the background, so this polls its status.
 */
export async function scanFolder(program, { tracks } = {}) {
  assert.equal(await invokeOnceOpen(program, "library_add_folder"), true);
  for (let i = 0; i < SCAN_POLLS; i++) {
    const progress = await program.invoke("library_status");
    const wanted = tracks ?? progress.total;
    if (!progress.scanning && wanted > 0 && progress.done === wanted) {
      const [[rows, grouped]] = sqlite(program, "SELECT count(*), total(album_id != '' AND artist_id != '') FROM tracks");
      if (rows === wanted && grouped === wanted) return;
    }
    await new Promise((resolve) => setTimeout(resolve, SCAN_POLL_MS));
  }
}

/** Links the local track titled `title` to the online track `online` of the online album `album`. */
export function linkTrack(program, account, { title, online, album }) {
  sqlite(program, "INSERT INTO links SELECT ?, id, ?, ?, 'h', 'upload', 0 FROM tracks WHERE title = ?",
    [account, online, album, title]);
}

/** Writes the account's offline index: each { albumId, title, artist, trackIds } saved on this computer. */
export function writeOfflineIndex(program, account, albums) {
  const folder = join(programData(program), "offline", account);
  mkdirSync(folder, { recursive: true });
  const index = albums.map(({ albumId, title, artist, trackIds }) => ({
    albumId, title, artist, tracks: Object.fromEntries(trackIds.map((id) => [id, join(folder, `${id}.flac`)])),
    skipped: 0, bytes: 1, savedAt: 1,
  }));
  writeFileSync(join(folder, "albums.json"), JSON.stringify(index));
}
